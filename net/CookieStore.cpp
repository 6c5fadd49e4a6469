/*
 * Keeps the cookies of Qt's standard jar in step with one JSON file. Opening a persistent store
 * loads the file into the base class's list, and persist() writes that whole list back after a
 * change. The base jar calls the virtual deleteCookie() while it stores cookies, so m_inBatch
 * holds back those nested writes until setCookiesFromUrl() has compared the list before and after.
 * m_fileEmpty remembers whether the disk still needs clearing. With no path in m_file, persist()
 * does nothing.
 */
#include "net/CookieStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hlv {

namespace {

const QString kJarFile = QStringLiteral("cookies.json");
// 1: each cookie as its Set-Cookie text (read once, then rewritten); 2: each field on its own, name and value
// as exact bytes in base64.
constexpr int kJarVersion = 2;

// Base64 carries bytes that JSON text could not hold unchanged; a name "a" is stored as "YQ==". A
// field added here is lost on restart unless fromJson() reads it too.
QJsonObject toJson(const QNetworkCookie& cookie) {
    QJsonObject entry{{"name", QString::fromLatin1(cookie.name().toBase64())},
                      {"value", QString::fromLatin1(cookie.value().toBase64())},
                      {"domain", cookie.domain()},
                      {"path", cookie.path()},
                      {"secure", cookie.isSecure()},
                      {"httpOnly", cookie.isHttpOnly()}};
    // A missing "expires" is what marks a session cookie on disk. Milliseconds are kept so that
    // the date compares equal after a reload.
    if (!cookie.isSessionCookie())
        entry.insert("expires", cookie.expirationDate().toUTC().toString(Qt::ISODateWithMs));
    switch (cookie.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Lax:
        entry.insert("sameSite", "Lax");
        break;
    case QNetworkCookie::SameSite::Strict:
        entry.insert("sameSite", "Strict");
        break;
    case QNetworkCookie::SameSite::None:
        entry.insert("sameSite", "None");
        break;
    case QNetworkCookie::SameSite::Default:
        break;
    }
    return entry;
}

std::optional<QByteArray> fromBase64(const QJsonValue& value) {
    // toString() would turn a missing or non-text field into "", which decodes successfully to an
    // empty value, so the type is checked first.
    if (!value.isString())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? std::optional<QByteArray>(*decoded) : std::nullopt;
}

// A cookie of the current layout; nothing for an entry that is not one (it is skipped, the others load).
std::optional<QNetworkCookie> fromJson(const QJsonValue& value) {
    const QJsonObject entry = value.toObject();
    const std::optional<QByteArray> name = fromBase64(entry.value("name"));
    const std::optional<QByteArray> content = fromBase64(entry.value("value"));
    const QString domain = entry.value("domain").toString();
    // An empty value is legal, an empty name is not. The domain is required because load() puts
    // cookies straight into the list, with no URL at hand to supply a host.
    if (!name || name->isEmpty() || !content || domain.isEmpty())
        return std::nullopt;
    QNetworkCookie cookie(*name, *content);
    cookie.setDomain(domain);
    cookie.setPath(entry.value("path").toString(QStringLiteral("/")));
    cookie.setSecure(entry.value("secure").toBool());
    cookie.setHttpOnly(entry.value("httpOnly").toBool());
    if (entry.contains("expires")) {
        // An unreadable date rejects the entry; ignoring it would turn an expiring cookie into a
        // session cookie, which persist() never drops for its age.
        const QDateTime expires = QDateTime::fromString(entry.value("expires").toString(), Qt::ISODateWithMs);
        if (!expires.isValid())
            return std::nullopt;
        cookie.setExpirationDate(expires);
    }
    const QString sameSite = entry.value("sameSite").toString();
    if (sameSite == u"Lax")
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    else if (sameSite == u"Strict")
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
    else if (sameSite == u"None")
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
    return cookie;
}

// A cookie's value is a secret from the moment the process holds it: no log line may show it.
void registerValues(const QList<QNetworkCookie>& cookies) {
    for (const QNetworkCookie& cookie : cookies)
        log::registerSecret(QString::fromUtf8(cookie.value()));
}

} // namespace

std::shared_ptr<CookieStore> CookieStore::persistent(const QString& folder) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::shared_ptr<CookieStore> store(new CookieStore(QDir(folder).filePath(kJarFile)));
    store->load();
    return store;
}

std::shared_ptr<CookieStore> CookieStore::inMemory() {
    return std::shared_ptr<CookieStore>(new CookieStore(std::nullopt));
}

void CookieStore::load() {
    const QString component = QStringLiteral("CookieStore");
    const std::optional<QJsonObject> root = readJsonObjectFile(*m_file, component);
    if (!root) {
        m_fileEmpty = !QFile::exists(*m_file);
        return;
    }
    const QJsonValue entriesValue = root->value(QLatin1String("cookies"));
    // A jar without a version counts as layout 1. With kJarVersion at 2, a jar marked 0 or 3 is
    // set aside.
    const int version = root->value(QLatin1String("version")).toInt(1);
    if (!entriesValue.isArray() || version < 1 || version > kJarVersion) {
        setFileAside(*m_file, component, QStringLiteral("unexpected layout"));
        return;
    }
    const QJsonArray entries = entriesValue.toArray();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    qsizetype skipped = 0;
    // Session cookies have no valid expiry date, so they must pass before the date is compared.
    auto keep = [&](const QNetworkCookie& cookie) {
        if (cookie.isSessionCookie() || cookie.expirationDate() > now)
            cookies.append(cookie);
    };
    for (const QJsonValue& entry : entries) {
        if (version == 1) {
            // The earlier layout: each cookie in its Set-Cookie form, its domain normalised when it was first
            // stored (a leading dot for domain cookies, none for host-only ones). Read once; the jar is
            // rewritten below in the current layout.
            for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(entry.toString().toUtf8()))
                keep(cookie);
        } else if (const std::optional<QNetworkCookie> cookie = fromJson(entry)) {
            keep(*cookie);
        } else {
            ++skipped;
        }
    }
    registerValues(cookies);
    setAllCookies(cookies);
    if (skipped > 0)
        log::line(QStringLiteral("CookieStore: skipped %1 unreadable cookie entries").arg(skipped));
    // Counts what the file holds, not what was kept: a jar with one expired entry leaves the list
    // empty but this flag false, so deleteAll() still clears the disk.
    m_fileEmpty = entries.isEmpty();
    if (version != kJarVersion) {
        log::line(QStringLiteral("CookieStore: moving the cookie jar to layout %1").arg(kJarVersion));
        // Must come after setAllCookies(): persist() writes the list in memory and would otherwise
        // replace the old jar with an empty one.
        persist();
    }
}

void CookieStore::persist() {
    if (!m_file)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray entries;
    for (const QNetworkCookie& cookie : allCookies()) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() <= now)
            continue;
        entries.append(toJson(cookie));
    }
    const QJsonObject root{{"version", kJarVersion}, {"cookies", entries}};
    QString error;
    const bool written = writeFileAtomically(*m_file, QJsonDocument(root).toJson(QJsonDocument::Compact),
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error);
    // A failed write leaves this false, so a later deleteAll() tries the disk again.
    m_fileEmpty = written && entries.isEmpty();
    if (!written)
        log::line(QStringLiteral("CookieStore: could not write the cookie jar: ") + error);
}

QList<QNetworkCookie> CookieStore::cookiesForUrl(const QUrl& url) const {
    QList<QNetworkCookie> cookies = QNetworkCookieJar::cookiesForUrl(url);
    // Filters a copy: a cookie held back here stays in the jar and on disk, and cookiesFor() still
    // returns it.
    cookies.removeIf([](const QNetworkCookie& cookie) {
        const auto unsafe = [](const QByteArray& bytes) {
            return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
        };
        if (!unsafe(cookie.name()) && !unsafe(cookie.value()))
            return false;
        log::line(QStringLiteral("CookieStore: not sending a cookie whose name or value holds a line break"));
        return true;
    });
    return cookies;
}

bool CookieStore::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    registerValues(cookies);
    // One write for the whole answer, also when it only deleted cookies (an expiry in the past).
    const QList<QNetworkCookie> before = allCookies();
    // Before it adds a cookie, the base jar deletes the one with the same name, domain and path
    // through deleteCookie(). Without the flag, replacing three cookies would write the file three
    // extra times.
    m_inBatch = true;
    const bool added = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    m_inBatch = false;
    // The base result is true only if a cookie was added, so it cannot tell that a deletion
    // changed the jar.
    if (allCookies() != before)
        persist();
    return added;
}

bool CookieStore::deleteCookie(const QNetworkCookie& cookie) {
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    if (deleted && !m_inBatch)
        persist();
    return deleted;
}

void CookieStore::deleteAll() {
    // Nothing to clear: a start that finds no session (the restore clears the last one first) writes nothing.
    if (allCookies().isEmpty() && (!m_file || m_fileEmpty))
        return;
    setAllCookies({});
    if (m_file) {
        // Removed first, so that the old cookies are gone from disk even if the write that follows
        // fails. When it succeeds, a jar with an empty list remains.
        QFile::remove(*m_file);
        persist();
    }
}

} // namespace hlv
