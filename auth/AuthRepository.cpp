/*
 * Establishes, restores, checks, repairs and ends a user's session, which has two halves: an
 * account known to the service's API and a PHP session on the web site. A sign-in asks the API for
 * the user, trades cookie tokens for a web session through bridge, and falls back on the site's
 * own form. Every path that yields a session ends in finalize, which stores it and registers its
 * id. The public methods forward to overloads that take Parts by value, so a running coroutine
 * holds its own references to the collaborators. The paths share one cookie jar and one session
 * store, so the order of clearing, loading pages and reading matters.
 */
#include "auth/AuthRepository.h"

#include "core/Log.h"
#include "core/StartupTimeline.h"
#include "net/Errors.h"
#include "net/JsonReaders.h"

#include <QDateTime>
#include <QNetworkCookie>

namespace hlv {

namespace {

// Sent as the sign-in field "pf": the desktop platform the service knows this client by.
const QString kPlatform = QStringLiteral("macos");

const QString kWrongCredentials = QStringLiteral("Sai tên đăng nhập hoặc mật khẩu");
const QString kLocked = QStringLiteral("Tài khoản đã bị khóa. Liên hệ hỗ trợ để được mở lại.");
const QString kEmptyCookieTokens = QStringLiteral("Cookie API returned empty IDCookie/newToken");
const QString kNoWebSession =
    QStringLiteral("Không tạo được phiên web (PHPSESSID). Kiểm tra cookie / domain.");
const QString kRepairFailed = QStringLiteral("Không tạo được phiên web. Vui lòng đăng nhập lại.");
const QString kChangeFailed = QStringLiteral("Hệ thống đang có sự cố, xin hãy thử lại sau.");

// Gives only the type, so the log line built from it carries none of the exception's own text.
// dynamic_cast also matches derived classes, so a type derived from another in this list has to be
// tested before it.
QString failureTypeName(const std::exception& error) {
    if (dynamic_cast<const ApiError*>(&error))
        return QStringLiteral("ApiError");
    if (dynamic_cast<const SessionKickedError*>(&error))
        return QStringLiteral("SessionKickedError");
    if (dynamic_cast<const WebSessionError*>(&error))
        return QStringLiteral("WebSessionError");
    if (dynamic_cast<const TransportError*>(&error))
        return QStringLiteral("TransportError");
    if (dynamic_cast<const FormatError*>(&error))
        return QStringLiteral("FormatError");
    return QStringLiteral("Exception");
}

// Both fields are set whatever the answer holds, which makes the dereferences below valid. Callers
// therefore ask hasCookieTokens() before they use the pair.
void copyCookieTokens(UserSession& session, const QJsonObject& answer) {
    session.idCookie = readText(answer.value(QLatin1String("IDCookie")));
    session.tokenLogin = readText(answer.value(QLatin1String("newToken")));
    log::registerSecret(*session.idCookie);
    log::registerSecret(*session.tokenLogin);
}

// Keeps the first failure of a sequence that must run to its end.
void keepFirst(std::exception_ptr& first) {
    // Has to be called from inside a catch block; elsewhere current_exception() is null and
    // nothing would be kept.
    if (!first)
        first = std::current_exception();
}

} // namespace

// Makes a session id fit for the log: 26 characters ending in 9f3c give "len=26,tail=9f3c", and an
// id of three characters gives "len=3,tail=****".
QString maskSessionId(const QString& sessionId) {
    const QString tail = sessionId.size() < 4 ? QStringLiteral("****") : sessionId.right(4);
    return QStringLiteral("len=%1,tail=%2").arg(sessionId.size()).arg(tail);
}

AuthRepository::AuthRepository(std::shared_ptr<UserApi> users, std::shared_ptr<WebSiteClient> site,
                               std::shared_ptr<SessionStore> sessions,
                               std::shared_ptr<CredentialsStore> credentials,
                               std::shared_ptr<DeviceKeyHolder> deviceKeys)
    : m_parts{std::move(users), std::move(site), std::move(sessions), std::move(credentials),
              std::move(deviceKeys)} {}

QCoro::Task<UserSession> AuthRepository::signIn(QString userName, QString password, bool remember) {
    return signIn(m_parts, std::move(userName), std::move(password), remember);
}

QCoro::Task<UserSession> AuthRepository::establish(QString userName, QString password) {
    return establish(m_parts, std::move(userName), std::move(password));
}

QCoro::Task<std::optional<UserSession>> AuthRepository::restore() {
    return restore(m_parts);
}

QCoro::Task<void> AuthRepository::localSignOut(bool forgetCredentials) {
    return localSignOut(m_parts, forgetCredentials);
}

QCoro::Task<void> AuthRepository::checkSession() {
    return checkSession(m_parts);
}

QCoro::Task<UserSession> AuthRepository::reestablishWebSession() {
    return reestablishWebSession(m_parts);
}

QCoro::Task<void> AuthRepository::changePassword(QString userId, QString newPassword, QString oldPassword,
                                                 QString userName) {
    return changePassword(m_parts, std::move(userId), std::move(newPassword), std::move(oldPassword),
                          std::move(userName));
}

QCoro::Task<UserSession> AuthRepository::signIn(Parts p, QString userName, QString password, bool remember) {
    log::registerSecret(password);
    // The remembered pair is touched only after this succeeds, so a failed sign-in leaves it as it
    // was. A successful one without `remember` drops an older pair, even one of another account.
    UserSession session = co_await establish(p, userName, password);
    if (remember)
        co_await p.credentials->save(userName.trimmed(), password);
    else
        co_await p.credentials->forget();
    co_return session;
}

QCoro::Task<UserSession> AuthRepository::establish(Parts p, QString userName, QString password) {
    log::registerSecret(password);
    const QString name = userName.trimmed();
    // Each attempt asks for a new key, restores included, and localSignOut clears it again.
    const QString deviceKey = p.deviceKeys->newKey();

    const QString answerText = co_await p.users->login(name, password, deviceKey, kPlatform);
    const QJsonObject answer = decodeJsonObject(answerText);
    const QString idUser = readText(answer.value(QLatin1String("IDUser"))).trimmed();
    // Both signs of success are required. A missing Login reads as the default 0, and an IDUser of
    // blanks is empty after trimming, so either one is refused as wrong credentials.
    if (readInt(answer.value(QLatin1String("Login")), 0) != 1 || idUser.isEmpty())
        throw ApiError(kWrongCredentials);

    UserSession session;
    session.idUser = idUser;
    session.userName = readText(answer.value(QLatin1String("UserName")));
    session.name = readText(answer.value(QLatin1String("Name")));
    session.messengerGroupUrl = readOptionalText(answer.value(QLatin1String("MessengerGroupUrl")));
    session.zaloGroupUrl = readOptionalText(answer.value(QLatin1String("ZaloGroupUrl")));

    // Asked before any web session is made, so a locked account gets no cookies and nothing is
    // stored for it.
    if (co_await isLocked(p, idUser))
        throw ApiError(kLocked);

    // Declared outside the try because co_await is not allowed in a catch block: the handler only
    // keeps the text, and the fallback runs after it.
    QString cookieFailure;
    try {
        co_return co_await cookiePath(p, session);
    } catch (const ApiError&) {
        // A refusal such as empty cookie tokens ends the sign-in here; only other kinds of failure
        // go on to the form.
        throw;
    } catch (const std::exception& error) {
        cookieFailure = failureText(error);
    }

    // The site's remember-me cookies did not give a session: sign in with the site's own form.
    try {
        WebSessionCookies cookies = co_await formSignIn(p, name, password);
        co_return co_await finalize(p, session, cookies);
    } catch (const std::exception& error) {
        // Names both failures, since the form was tried only because the cookie path had failed
        // first.
        throw ApiError(QStringLiteral("Đăng nhập API OK nhưng không tạo được phiên web.\nCookie API: ") +
                       cookieFailure + QStringLiteral("\nWeb form: ") + failureText(error));
    }
}

QCoro::Task<bool> AuthRepository::isLocked(Parts p, QString userId) {
    try {
        const QString text = co_await p.users->status(userId);
        const QJsonObject answer = decodeJsonObject(text);
        co_return readInt(lookup(answer, QStringLiteral("isLock"), QStringLiteral("IsLock")), 0) == 1;
    } catch (const std::exception&) {
        co_return false; // a failed check counts as not locked
    }
}

QCoro::Task<UserSession> AuthRepository::cookiePath(Parts p, UserSession session) {
    const QString text = co_await p.users->cookie(session.idUser);
    copyCookieTokens(session, decodeJsonObject(text));
    if (!session.hasCookieTokens())
        throw ApiError(kEmptyCookieTokens);
    WebSessionCookies cookies = co_await bridge(p, session);
    co_return co_await finalize(p, session, cookies);
}

QCoro::Task<WebSessionCookies> AuthRepository::bridge(Parts p, UserSession session) {
    if (!session.hasCookieTokens())
        throw WebSessionError(QStringLiteral("Session missing cookie tokens for web bridge"));
    // The jar is emptied first, so that a PHPSESSID found after the page load belongs to this
    // attempt and not to an earlier session.
    p.site->clearCookies();

    // The site's remember-me cookies, bound to its host, valid for 15 days.
    const QDateTime expiry = QDateTime::currentDateTime().addDays(15);
    const QList<QPair<QByteArray, QString>> values{{"rmbm", QStringLiteral("1")},
                                                   {"ckid", *session.idCookie},
                                                   {"tkli", *session.tokenLogin},
                                                   {"tono", QStringLiteral("0")},
                                                   {"bqcq", QStringLiteral("9")}};
    QList<QNetworkCookie> cookies;
    for (const auto& [name, value] : values) {
        QNetworkCookie cookie(name, value.toUtf8());
        // The root path makes the cookies apply to every page of the host, not just to the one
        // that is loaded first.
        cookie.setPath(QStringLiteral("/"));
        cookie.setExpirationDate(expiry);
        cookies.append(cookie);
    }
    p.site->cookieStore()->save(QUrl(p.site->endpoint().webBaseUrl), cookies);

    // Loading the page with these cookies is what makes the site start a session, so the jar can
    // be read only afterwards.
    co_await p.site->warm(QStringLiteral("/dang-nhap"));
    const WebSessionCookies read = p.site->readSessionCookies();
    if (!read.hasPhpSession)
        throw WebSessionError(QStringLiteral("Web session bridge failed: no PHPSESSID after warm."));
    co_return read;
}

QCoro::Task<WebSessionCookies> AuthRepository::formSignIn(Parts p, QString userName, QString password) {
    FieldList fields{{QStringLiteral("txtEmail"), userName}, {QStringLiteral("txtPassword"), password}};
    HeaderList headers = p.site->formSignInHeaders();
    co_await p.site->postForm(QStringLiteral("/dang-nhap"), std::move(fields), std::move(headers));
    co_await p.site->warm(QStringLiteral("/khoa-hoc"));
    // The outcome is judged from the cookie jar and not from the answer to the post, so this read
    // has to follow both requests.
    const WebSessionCookies read = p.site->readSessionCookies();
    if (!read.hasPhpSession)
        throw WebSessionError(
            QStringLiteral("Web form login failed: no PHPSESSID. Check credentials or web /dang-nhap."));
    co_return read;
}

QCoro::Task<UserSession> AuthRepository::finalize(Parts p, UserSession session, WebSessionCookies cookies) {
    for (const auto& secret : {cookies.phpSessionId, cookies.ckid, cookies.tkli})
        if (secret)
            log::registerSecret(*secret);
    // Thrown before the save, so a session without a PHPSESSID is never stored.
    if (!cookies.phpSessionId)
        throw ApiError(kNoWebSession);
    UserSession finalized = session;
    // A token the site has set itself wins over the one sent to it; where the site set none, the
    // session's own value is kept.
    finalized.idCookie = cookies.ckid ? cookies.ckid : session.idCookie;
    finalized.tokenLogin = cookies.tkli ? cookies.tkli : session.tokenLogin;
    finalized.phpSessionId = cookies.phpSessionId;
    // Saved before the registration, so a failure there does not cost the user the session, and
    // checkSession, which reads this store, finds the new id.
    p.sessions->save(finalized);

    if (finalized.phpSessionId && !finalized.phpSessionId->isEmpty()) {
        try {
            co_await p.users->registerSession(finalized.idUser, *finalized.phpSessionId);
        } catch (const std::exception& error) {
            // A failed registration is only logged, with the id masked, and the sign-in still
            // succeeds.
            log::line(
                QStringLiteral("SessionOne register failed userId=%1 sid(%2) err=%3")
                    .arg(finalized.idUser, maskSessionId(*finalized.phpSessionId), failureTypeName(error)));
        }
    }
    co_return finalized;
}

QCoro::Task<std::optional<UserSession>> AuthRepository::restore(Parts p) {
    // A restore does not reuse the stored web session: it signs in afresh with the remembered
    // pair. The pair is read first, and the false below keeps it for the next start.
    const std::optional<Credentials> remembered = co_await p.credentials->load();
    timeline::mark(QStringLiteral("auth: remembered credentials read"));
    co_await localSignOut(p, false);
    timeline::mark(QStringLiteral("auth: previous web session cleared"));
    if (!remembered)
        co_return std::nullopt;
    // A refusal by the service reaches the caller; any other failure (no network) ends signed out quietly.
    // Either way the slate is clean afterwards.
    std::exception_ptr refusal;
    try {
        // Uses establish and not signIn, because the pair is already saved and needs no rewriting.
        co_return co_await establish(p, remembered->userName, remembered->password);
    } catch (const ApiError&) {
        refusal = std::current_exception();
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("AuthRepository: restore failed: "), error);
    }
    // Clears the cookies, stored session and device key that the failed attempt may have left, and
    // keeps the pair. It stands here because the handlers above cannot await; the refusal, for
    // example a wrong password, is rethrown only after it.
    co_await localSignOut(p, false);
    if (refusal)
        std::rethrow_exception(refusal);
    co_return std::nullopt;
}

QCoro::Task<void> AuthRepository::localSignOut(Parts p, bool forgetCredentials) {
    // A full disk may refuse to rewrite the cookie jar or the preferences: the device key and the
    // remembered pair go all the same, and the first failure is reported once everything has been tried.
    std::exception_ptr failure;
    try {
        p.site->clearCookies();
    } catch (...) {
        keepFirst(failure);
    }
    try {
        p.sessions->clear();
    } catch (...) {
        keepFirst(failure);
    }
    p.deviceKeys->clear();
    if (forgetCredentials) {
        try {
            co_await p.credentials->forget();
        } catch (...) {
            keepFirst(failure);
        }
    }
    // If both the cookie jar and the credentials failed, the caller gets the jar's exception, as
    // it came first.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AuthRepository::checkSession(Parts p) {
    const std::optional<UserSession> session = p.sessions->load();
    // Without a stored session id there is nothing to ask the service about, so this counts as
    // ended with no request sent.
    if (!session || !session->phpSessionId || session->phpSessionId->isEmpty())
        throw SessionKickedError(SessionKickedError::defaultMessage());
    // Has three values: true for a live session, false for an ended one, and empty when no answer
    // could be had.
    std::optional<bool> verdict;
    try {
        const QString body = co_await p.users->checkSession(session->idUser, *session->phpSessionId);
        verdict = sessionVerdict(body);
    } catch (const TransportError& error) {
        // A request can be reported as failed although an answer with status 200 arrived; its body
        // may still hold a verdict.
        if (error.status() == 200 && error.body())
            verdict = sessionVerdict(QString::fromUtf8(*error.body()));
    } catch (const std::exception&) {
        // Only an explicit verdict ends a session.
    }
    // An empty optional does not equal false, so a network failure passes as still signed in.
    // Writing !verdict here would end the session whenever the service cannot be reached.
    if (verdict == false)
        throw SessionKickedError(SessionKickedError::defaultMessage());
}

// The session is a copy, so the caller's stored tokens stay unchanged for a second attempt.
QCoro::Task<UserSession> AuthRepository::withFreshTokens(Parts p, UserSession session) {
    const QString text = co_await p.users->cookie(session.idUser);
    copyCookieTokens(session, decodeJsonObject(text));
    co_return session;
}

QCoro::Task<UserSession> AuthRepository::reestablishWebSession(Parts p) {
    const std::optional<UserSession> stored = p.sessions->load();
    if (!stored)
        throw SessionKickedError(SessionKickedError::defaultMessage());
    // Stands outside the try blocks and before any repair: a session the service has declared
    // ended must not be replaced by a new one. A check without a verdict lets the repair go on.
    co_await checkSession(p);

    try {
        const UserSession fresh = co_await withFreshTokens(p, *stored);
        // Incomplete fresh tokens raise nothing here; control falls through to the stored ones.
        if (fresh.hasCookieTokens()) {
            WebSessionCookies cookies = co_await bridge(p, fresh);
            co_return co_await finalize(p, fresh, cookies);
        }
    } catch (const SessionKickedError&) {
        throw;
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("AuthRepository: web session repair with fresh tokens failed: "), error);
    }

    if (stored->hasCookieTokens()) {
        try {
            // The bridge empties the cookie jar again, so nothing from the failed first attempt
            // mixes into this one.
            WebSessionCookies cookies = co_await bridge(p, *stored);
            co_return co_await finalize(p, *stored, cookies);
        } catch (const SessionKickedError&) {
            throw;
        } catch (const std::exception& error) {
            log::failure(QStringLiteral("AuthRepository: web session repair with stored tokens failed: "),
                         error);
        }
    }
    // With both ways used up, the failure is reported as an ended session, with a text that asks
    // for a new sign-in.
    throw SessionKickedError(kRepairFailed);
}

QCoro::Task<void> AuthRepository::changePassword(Parts p, QString userId, QString newPassword,
                                                 QString oldPassword, QString userName) {
    log::registerSecret(oldPassword);
    log::registerSecret(newPassword);
    QString code;
    try {
        // The API call takes the old password first, while this method takes the new one first.
        const QString text = co_await p.users->changePassword(userId, oldPassword, newPassword);
        const QJsonObject answer = decodeJsonObject(text);
        code = readText(lookup(answer, QStringLiteral("ID"), QStringLiteral("Id")));
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception&) {
        // Network and format failures become one general message, so the caller sees an ApiError
        // for them too.
        throw ApiError(kChangeFailed);
    }
    if (code == u"PassFail")
        throw ApiError(QStringLiteral("Mật khẩu không đúng."));
    // Success has to be stated: a missing or unknown code counts as a failure, and the remembered
    // password is not touched.
    if (code != u"SUCCESS")
        throw ApiError(kChangeFailed);

    // Keep the remembered password of this user current; another account's pair stays as it is.
    const std::optional<Credentials> remembered = co_await p.credentials->load();
    // Nothing was remembered, so a password change does not start remembering.
    if (!remembered)
        co_return;
    const QString requested = userName.trimmed().toLower();
    // Names are compared without case or outer blanks: " An " matches a remembered "an". An empty
    // name is taken to mean the remembered user.
    if (!requested.isEmpty() && requested != remembered->userName.trimmed().toLower())
        co_return;
    // Saved under the remembered spelling of the name; only the password changes.
    co_await p.credentials->save(remembered->userName, newPassword);
}

} // namespace hlv
