/*
 * Downloads an update feed into memory or a package into a file, both through one coroutine,
 * transfer(), which is handed the device to write to and the deadline to keep. transfer() checks
 * the address, sends the request and sleeps until the reply finishes, while handlers on the reply
 * write the body piece by piece. Handlers and timers do not throw: they note a reason in a shared
 * state and abort the reply, and the woken coroutine turns that reason into an InstallFailure. A
 * normal return therefore means that the whole body was written and that the final address passed
 * the host check too.
 */
#include "update/NetworkUpdateDownloader.h"

#include "net/TlsTrust.h"

#include "update/HostCheck.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QTimer>

#include <optional>

namespace hlv {

namespace {

// Each reason becomes its own InstallFailure in the switch at the end of transfer(); a new one
// needs a case there, or it falls through to the general HTTP failure.
enum class Abort { connectTimeout, idleTimeout, deadline, tooLarge, refusedRedirect, writeFailed };

// What the reply's signal handlers share with the waiting coroutine.
struct TransferState {
    // Empty while nothing stopped the transfer. The first reason stays, so a timer that fires
    // during an abort cannot replace the real cause.
    std::optional<Abort> aborted;
    // Raised only after a complete write, so it equals the bytes that `out` holds from finished
    // pieces.
    qint64 received = 0;
    // Set only for refusedRedirect, so that the error names the redirect's target and not the
    // address first asked for.
    QUrl refused;
    QString writeError;
};

// The address without query or fragment: enough to tell what failed, nothing that may be a secret.
QString shown(const QUrl& url) {
    // A user name and password in front of the host are dropped as well, since the result ends up
    // in error texts.
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

} // namespace

NetworkUpdateDownloader::NetworkUpdateDownloader(QStringList allowedHosts, Limits limits)
    : m_allowedHosts(std::move(allowedHosts)), m_limits(limits) {}

NetworkUpdateDownloader::~NetworkUpdateDownloader() = default;

QCoro::Task<QByteArray> NetworkUpdateDownloader::fetch(QUrl url, qint64 maxBytes) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // An empty callback: bodyMoves tests it before each call, so a feed reports no progress.
    const Progress none;
    co_await transfer(url, maxBytes, m_limits.feedDeadline, &buffer, none);
    co_return buffer.data();
}

QCoro::Task<void> NetworkUpdateDownloader::download(QUrl url, qint64 maxBytes, QString path,
                                                    Progress progress) {
    // Truncate replaces a file left at the same path. When transfer() throws, the partial file
    // stays on disk; nothing in this class deletes it.
    QFile file(path);
    // Unbuffered: a write that fails (a full disk, a file-size limit) fails at once, not at a later flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw InstallFailure(installMessages::save,
                             QStringLiteral("the package file cannot be written: ") + file.errorString());
    // Set before the first byte arrives, so the contents are never readable for other users of the
    // machine.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    co_await transfer(url, maxBytes, m_limits.packageDeadline, &file, progress);
    // Closing can itself report an error, so the file's state is read once more afterwards, before
    // the caller may take the package as complete.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw InstallFailure(installMessages::save,
                             QStringLiteral("the package file cannot be written: ") + file.errorString());
}

QCoro::Task<void> NetworkUpdateDownloader::transfer(QUrl url, qint64 maxBytes,
                                                    std::chrono::milliseconds deadline, QIODevice* out,
                                                    Progress progress) {
    // Copies in the coroutine's frame: the code after the wait uses these and no member, so it
    // does not depend on this object living that long.
    const QStringList allowedHosts = m_allowedHosts;
    const Limits limits = m_limits;
    if (!passesHostCheck(url.toString(), allowedHosts))
        throw InstallFailure(installMessages::refusedAddress,
                             QStringLiteral("the address is not allowed: ") + shown(url));
    applyPreparedCertificateAuthorities(); // a development environment's authority, before any connection
    if (!m_manager) {
        QNetworkProxyFactory::setUseSystemConfiguration(true); // as every other request
        m_manager = std::make_shared<QNetworkAccessManager>();
    }
    // The reply is a child of the manager and would be deleted with it. This reference keeps the
    // manager alive, and being declared before `owner` it is released after the reply was let go.
    const std::shared_ptr<QNetworkAccessManager> manager = m_manager;

    QNetworkRequest request(url);
    // Each redirect is followed only once its address passed the same check (UserVerifiedRedirectPolicy).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // One redirect more ends the reply with an error of its own, which surfaces as the general
    // download failure below.
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    QNetworkReply* reply = manager->get(request);
    // The reply's handlers touch this frame (`out`); they are cut off before it ends.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
        // Disconnecting comes first because abort() emits signals at once, and the handlers would
        // then write to `out` while the frame is being torn down. deleteLater() is used because
        // this may run inside a call from the reply itself.
        r->disconnect();
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });

    auto state = std::make_shared<TransferState>();
    auto* connectTimer = new QTimer(reply);
    auto* idleTimer = new QTimer(reply);
    auto* deadlineTimer = new QTimer(reply);
    for (QTimer* timer : {connectTimer, idleTimer, deadlineTimer})
        timer->setSingleShot(true);
    // Aborts go through the event loop: never from inside one of the reply's own signals.
    auto abortFor = [reply, state](Abort why) {
        if (state->aborted)
            return;
        state->aborted = why;
        // With the reply as context, the queued call is dropped if the reply is deleted before the
        // event loop gets to it.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (!reply->isFinished())
                    reply->abort();
            },
            Qt::QueuedConnection);
    };
    QObject::connect(connectTimer, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::connectTimeout); });
    QObject::connect(idleTimer, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::idleTimeout); });
    QObject::connect(deadlineTimer, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::deadline); });

    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, state, allowedHosts, abortFor, connectTimer, idleTimer, limits](const QUrl& to) {
                         if (!passesHostCheck(to.toString(), allowedHosts)) {
                             state->refused = to;
                             abortFor(Abort::refusedRedirect);
                             return;
                         }
                         // Each hop waits for headers anew with the full connect time-out, while
                         // the overall deadline runs on across all hops. A refused target never
                         // gets redirectAllowed(), so it is not contacted.
                         idleTimer->stop();
                         if (limits.connectTimeout.count() > 0)
                             connectTimer->start(limits.connectTimeout);
                         Q_EMIT reply->redirectAllowed();
                     });

    // Every piece of a successful answer goes to `out` as it arrives; other answers are not kept.
    auto bodyMoves = [reply, out, state, maxBytes, progress, abortFor, connectTimer, idleTimer, limits] {
        // Data can still arrive between the decision to abort and the queued abort; it must not
        // reach `out`.
        if (state->aborted)
            return;
        connectTimer->stop();
        if (limits.idleTimeout.count() > 0)
            idleTimer->start(limits.idleTimeout);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        // An announced size over the cap ends the transfer before a byte is written: with a cap of
        // 1000, a Content-Length of 1001 is refused and 1000 passes.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > maxBytes) {
            abortFor(Abort::tooLarge);
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(64 * 1024);
            if (piece.isEmpty())
                break;
            // Covers answers that announce no size or a wrong one. With a cap of 100000 and 65536
            // bytes written, another full piece would make 131072, so it is dropped and 65536
            // bytes remain.
            if (state->received + piece.size() > maxBytes) {
                abortFor(Abort::tooLarge);
                return;
            }
            if (out->write(piece) != piece.size()) {
                state->writeError = out->errorString();
                abortFor(Abort::writeFailed);
                return;
            }
            state->received += piece.size();
        }
        // Also called when only the headers are in, with 0 received. A total of -1 means that the
        // size is unknown.
        if (progress)
            progress(state->received, announced.isValid() ? announced.toLongLong() : -1);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bodyMoves);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, bodyMoves);

    // A limit of zero leaves its timer off.
    if (limits.connectTimeout.count() > 0)
        connectTimer->start(limits.connectTimeout);
    if (deadline.count() > 0)
        deadlineTimer->start(deadline);
    // A reply that is already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    bodyMoves(); // whatever arrived with the end of the answer
    // The last bodyMoves() call may have restarted the idle timer, so the timers are stopped after
    // it and not before.
    connectTimer->stop();
    idleTimer->stop();
    deadlineTimer->stop();

    const QString where = shown(url);
    // Looked at before the reply's own error: an aborted reply reports just a cancelled operation,
    // which would hide the reason.
    if (state->aborted) {
        switch (*state->aborted) {
        case Abort::connectTimeout:
            throw InstallFailure(
                installMessages::download,
                QStringLiteral("no answer within %1 ms: ").arg(limits.connectTimeout.count()) + where);
        case Abort::idleTimeout:
            throw InstallFailure(
                installMessages::download,
                QStringLiteral("the download stalled for %1 ms: ").arg(limits.idleTimeout.count()) + where);
        case Abort::deadline:
            throw InstallFailure(
                installMessages::download,
                QStringLiteral("the download took longer than %1 ms: ").arg(deadline.count()) + where);
        case Abort::tooLarge:
            throw InstallFailure(installMessages::tooLarge,
                                 QStringLiteral("the download is larger than %1 bytes: ").arg(maxBytes) +
                                     where);
        case Abort::refusedRedirect:
            throw InstallFailure(installMessages::refusedAddress,
                                 QStringLiteral("a redirect to an address that is not allowed: ") +
                                     shown(state->refused));
        case Abort::writeFailed:
            throw InstallFailure(installMessages::save,
                                 QStringLiteral("the download could not be saved: ") + state->writeError);
        }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        throw InstallFailure(installMessages::download,
                             QStringLiteral("the download failed (HTTP %1, %2): %3")
                                 .arg(status)
                                 .arg(reply->errorString(), where));
    if (!passesHostCheck(reply->url().toString(), allowedHosts))
        throw InstallFailure(installMessages::refusedAddress,
                             QStringLiteral("the download ended at an address that is not allowed: ") +
                                 shown(reply->url()));
}

} // namespace hlv
