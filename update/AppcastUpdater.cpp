#include "update/AppcastUpdater.h"

#include "core/Log.h"
#include "core/platform/PlatformComponents.h"
#include "update/HostCheck.h"

#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <stdio.h>
#endif

namespace hlv {

namespace {

// A file name for a downloaded package: the last part of its address, reduced to safe characters.
QString packageFileName(const QUrl& url) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = QFileInfo(url.path()).fileName().replace(unsafe, QStringLiteral("_"));
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("update-package") : name;
}

} // namespace

AppcastUpdater::AppcastUpdater(Parts parts, Settings settings, QObject* parent)
    : UpdateFramework(parent), m_parts(std::move(parts)), m_settings(std::move(settings)) {
    m_schedule.setSingleShot(false);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        auto scheduled = checkForUpdates(true);
        Q_UNUSED(scheduled)
    });
}

AppcastUpdater::~AppcastUpdater() = default;

QCoro::Task<void> AppcastUpdater::setFeedUrl(QString url) {
    m_feedUrl = url.trimmed();
    co_return;
}

QCoro::Task<void> AppcastUpdater::setScheduledCheckInterval(qint64 seconds) {
    m_schedule.stop();
    if (seconds > 0) {
        // QTimer counts in int milliseconds; longer periods are capped at about 24 days.
        const qint64 ms = std::min<qint64>(seconds * 1000, std::numeric_limits<int>::max());
        m_schedule.start(static_cast<int>(ms));
    }
    co_return;
}

void AppcastUpdater::report(const QString& type, QVariantMap data) {
    QVariantMap event{{QStringLiteral("type"), type}};
    if (!data.isEmpty())
        event.insert(QStringLiteral("data"), data);
    Q_EMIT this->event(event);
}

void AppcastUpdater::reportError(const QString& message) {
    report(QStringLiteral("error"), {{QStringLiteral("error"), message}});
}

QCoro::Task<void> AppcastUpdater::checkForUpdates(bool inBackground) {
    QPointer<AppcastUpdater> self(this);
    const Parts parts = m_parts;
    const Settings settings = m_settings;
    const QString feed = m_feedUrl;
    report(QStringLiteral("checking-for-update"));
    try {
        if (!passesHostCheck(feed, settings.allowedHosts))
            throw AppcastError(QStringLiteral("the update feed address is not allowed: ") + feed);
        // Arguments of an awaited call are named first: no temporary lives in the co_await expression.
        const QUrl feedAddress(feed);
        const UpdateDownloader::Progress noProgress;
        const QByteArray xml = co_await parts.downloader->fetch(feedAddress, kMaxFeedBytes, noProgress);
        if (!self)
            co_return;
        const std::optional<AppcastItem> newest = newestRunnable(parseAppcast(xml), settings.os);
        if (!newest || !isNewerThanInstalled(*newest, parts.installedVersion->read())) {
            self->report(QStringLiteral("update-not-available"));
            co_return;
        }
        self->report(QStringLiteral("update-available"), {{QStringLiteral("appcastItem"), newest->toMap()}});
        if (inBackground)
            co_return;
        const AppcastItem offered = *newest;
        const UpdatePrompt::Choice choice = co_await parts.prompt->ask(offered);
        if (!self)
            co_return;
        if (choice == UpdatePrompt::Choice::later) {
            self->report(QStringLiteral("updatePostponed"));
            co_return;
        }
        if (choice == UpdatePrompt::Choice::dismissed) {
            self->report(QStringLiteral("updateDismissed"));
            co_return;
        }
        co_await self->install(offered);
    } catch (const std::exception& error) {
        if (self)
            self->reportError(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> AppcastUpdater::install(AppcastItem item) {
    QPointer<AppcastUpdater> self(this);
    const Parts parts = m_parts;
    const Settings settings = m_settings;
    const QUrl url(item.url);
    if (!passesHostCheck(item.url, settings.allowedHosts))
        throw AppcastError(QStringLiteral("the update package address is not allowed: ") + item.url);
    if (settings.edPublicKey.isEmpty())
        throw AppcastError(QStringLiteral("this build has no key to verify update packages"));
    if (item.edSignature.isEmpty())
        throw AppcastError(QStringLiteral("the update package is not signed"));

    const qint64 limit = item.length > 0 ? std::min(item.length, kMaxPackageBytes) : kMaxPackageBytes;
    const std::shared_ptr<UpdatePrompt> prompt = parts.prompt;
    const UpdateDownloader::Progress progress = [prompt](qint64 received, qint64 total) {
        prompt->showProgress(received, total);
    };
    const QByteArray package = co_await parts.downloader->fetch(url, limit, progress);
    if (!self)
        co_return;
    if (!verifyEd25519(package, item.edSignature, settings.edPublicKey)) {
        prompt->showFailure(QStringLiteral("Bản cập nhật tải về không hợp lệ nên không được cài đặt. Vui lòng thử lại sau."));
        throw AppcastError(QStringLiteral("the update package signature does not verify; it was not installed"));
    }

    QDir().mkpath(settings.downloadFolder);
    const QString path = QDir(settings.downloadFolder).filePath(packageFileName(url));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size() || !file.commit())
        throw AppcastError(QStringLiteral("the update package could not be saved: ") + file.errorString());
    self->report(QStringLiteral("update-downloaded"));

    const UpdateInstaller::Outcome outcome = co_await parts.installer->install(path, item);
    if (!self)
        co_return;
    if (outcome == UpdateInstaller::Outcome::restartNeeded) {
        if (!parts.applicationControl->restart())
            log::line(QStringLiteral("AppcastUpdater: the updated program could not be started; start it again by hand"));
        self->report(QStringLiteral("before-quit-for-update"));
    } else {
        prompt->close();
    }
}

DesktopUpdateInstaller::DesktopUpdateInstaller(QString installFolder, std::shared_ptr<UrlOpener> opener)
    : m_installFolder(std::move(installFolder)), m_opener(std::move(opener)) {}

QCoro::Task<UpdateInstaller::Outcome> DesktopUpdateInstaller::install(QString packagePath, AppcastItem item) {
    Q_UNUSED(item)
    const std::shared_ptr<UrlOpener> opener = m_opener;
    const QString folder = m_installFolder.isEmpty() ? QString() : QDir(m_installFolder).absolutePath();
    const bool selfContained = !folder.isEmpty() && QFileInfo::exists(folder + u'/' + QLatin1String(kMarkerFile)) &&
                               QFileInfo(QFileInfo(folder).absolutePath()).isWritable() &&
                               packagePath.endsWith(QStringLiteral(".tar.gz"));
    if (!selfContained) {
        if (!opener->openUrl(QUrl::fromLocalFile(packagePath)))
            throw AppcastError(QStringLiteral("no program could open the update package ") + packagePath);
        co_return Outcome::handedOver;
    }

    // Unpack next to the running copy, check that the result is such a copy, then exchange the two folders.
    const QString staging = folder + QStringLiteral(".update");
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments({QStringLiteral("-xzf"), packagePath, QStringLiteral("-C"), staging,
                      QStringLiteral("--no-same-owner"), QStringLiteral("--strip-components=1")});
    co_await qCoro(tar).start();
    co_await qCoro(tar).waitForFinished(120000);
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        QDir(staging).removeRecursively();
        throw AppcastError(QStringLiteral("the update package could not be unpacked"));
    }
    if (!QFileInfo::exists(staging + u'/' + QLatin1String(kMarkerFile))) {
        QDir(staging).removeRecursively();
        throw AppcastError(QStringLiteral("the update package does not hold a self-contained copy"));
    }
#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(folder);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        QDir(staging).removeRecursively();
        throw AppcastError(QStringLiteral("the running copy could not be replaced"));
    }
    // `staging` now holds the old copy.
    QDir(staging).removeRecursively();
#else
    const QString old = folder + QStringLiteral(".old");
    QDir(old).removeRecursively();
    if (!QDir().rename(folder, old) || !QDir().rename(staging, folder)) {
        QDir().rename(old, folder);
        QDir(staging).removeRecursively();
        throw AppcastError(QStringLiteral("the running copy could not be replaced"));
    }
    QDir(old).removeRecursively();
#endif
    co_return Outcome::restartNeeded;
}

QCoro::Task<QByteArray> NetworkUpdateDownloader::fetch(QUrl url, qint64 maxBytes, Progress progress) {
    if (url.scheme().toLower() != u"https")
        throw AppcastError(QStringLiteral("updates are only downloaded over https"));
    auto manager = std::make_shared<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(60000);
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    QByteArray body;
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [progress, maxBytes, &tooLarge, r = reply.get()](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             tooLarge = true;
                             r->abort();
                             return;
                         }
                         if (progress)
                             progress(received, total);
                     });
    co_await qCoro(reply.get()).waitForFinished();
    if (tooLarge)
        throw AppcastError(QStringLiteral("the download is larger than expected"));
    if (reply->url().scheme().toLower() != u"https")
        throw AppcastError(QStringLiteral("updates are only downloaded over https"));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        throw AppcastError(QStringLiteral("the download failed (HTTP %1): %2").arg(status).arg(reply->errorString()));
    co_return reply->readAll();
}

} // namespace hlv
