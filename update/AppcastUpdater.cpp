#include "update/AppcastUpdater.h"

#include "core/Log.h"
#include "core/platform/PlatformComponents.h"
#include "update/HostCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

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

namespace {

// Shows the failure view of the update window whenever an install step ends other than by succeeding: by an
// exception, an early return, or the end of its coroutine. The reason is the one the step failed with.
struct FailureView {
    std::shared_ptr<UpdatePrompt> prompt;
    QString message = installMessages::generic;
    bool succeeded = false;
    ~FailureView() {
        if (!succeeded)
            prompt->showFailure(message);
    }
};

// Removes the downloaded files of one install when it ends, unless one of them is to stay.
struct DownloadedFiles {
    QString partial;
    QString complete;
    bool keepComplete = false;
    ~DownloadedFiles() {
        QFile::remove(partial);
        if (!keepComplete)
            QFile::remove(complete);
    }
};

// The download folder, private to the user and empty: what an earlier install left is gone.
void prepareDownloadFolder(const QString& folder) {
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        throw InstallFailure(installMessages::save,
                             QStringLiteral("the download folder cannot be made: ") + folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfoList stale =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : stale)
        QFile::remove(file.absoluteFilePath());
}

} // namespace

QCoro::Task<void> AppcastUpdater::checkForUpdates(bool inBackground) {
    QPointer<AppcastUpdater> self(this);
    const Parts parts = m_parts;
    const Settings settings = m_settings;
    const QString feed = m_feedUrl;
    report(QStringLiteral("checking-for-update"));
    std::optional<AppcastItem> newest;
    try {
        if (!passesHostCheck(feed, settings.allowedHosts))
            throw AppcastError(QStringLiteral("the update feed address is not allowed: ") + feed);
        // Arguments of an awaited call are named first: no temporary lives in the co_await expression.
        const QUrl feedAddress(feed);
        const QByteArray xml = co_await parts.downloader->fetch(feedAddress, kMaxFeedBytes);
        if (!self)
            co_return;
        QList<AppcastItem> installable = parseAppcast(xml);
        installable.removeIf([&](const AppcastItem& item) { return !parts.installer->accepts(item); });
        newest = newestRunnable(installable, settings.os);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        self->reportError(QString::fromUtf8(error.what()));
        if (!inBackground)
            parts.prompt->showMessage(installMessages::checkFailed);
        co_return;
    }
    if (!newest || !isNewerThanInstalled(*newest, parts.installedVersion->read())) {
        self->report(QStringLiteral("update-not-available"));
        if (!inBackground)
            parts.prompt->showMessage(installMessages::upToDate);
        co_return;
    }
    self->report(QStringLiteral("update-available"), {{QStringLiteral("appcastItem"), newest->toMap()}});
    if (inBackground)
        co_return;

    const AppcastItem offered = *newest;
    UpdatePrompt::Choice choice = co_await parts.prompt->ask(offered);
    // Until it succeeds, every install ends in the window's failure view, from which the student may try
    // again or close the window (the update stays pending, and with it the gate).
    while (choice == UpdatePrompt::Choice::install) {
        {
            FailureView view{parts.prompt};
            try {
                co_await install(parts, settings, offered, self);
                view.succeeded = true;
                co_return;
            } catch (const InstallFailure& failure) {
                view.message = failure.userMessage();
                log::line(QStringLiteral("AppcastUpdater: install failed: ") +
                          QString::fromUtf8(failure.what()));
                if (self)
                    self->reportError(QString::fromUtf8(failure.what()));
            } catch (const std::exception& error) {
                log::line(QStringLiteral("AppcastUpdater: install failed: ") +
                          QString::fromUtf8(error.what()));
                if (self)
                    self->reportError(QString::fromUtf8(error.what()));
            }
        }
        choice = co_await parts.prompt->askAgain();
    }
    if (!self)
        co_return;
    if (choice == UpdatePrompt::Choice::later)
        self->report(QStringLiteral("updatePostponed"));
    else if (choice == UpdatePrompt::Choice::dismissed)
        self->report(QStringLiteral("updateDismissed"));
}

QCoro::Task<void> AppcastUpdater::install(Parts parts, Settings settings, AppcastItem item,
                                          QPointer<AppcastUpdater> self) {
    if (!passesHostCheck(item.url, settings.allowedHosts))
        throw InstallFailure(installMessages::refusedAddress,
                             QStringLiteral("the update package address is not allowed: ") + item.url);
    if (!isUsableEd25519PublicKey(settings.edPublicKey))
        throw InstallFailure(installMessages::noKey,
                             QStringLiteral("this build has no key to verify update packages"));
    if (item.edSignature.isEmpty())
        throw InstallFailure(installMessages::notSigned, QStringLiteral("the update package is not signed"));

    prepareDownloadFolder(settings.downloadFolder);
    const QUrl url(item.url);
    const QString path = QDir(settings.downloadFolder).filePath(packageFileName(url));
    DownloadedFiles files{path + QStringLiteral(".part"), path};
    const qint64 limit = item.length > 0 ? std::min(item.length, kMaxPackageBytes) : kMaxPackageBytes;
    const std::shared_ptr<UpdatePrompt> prompt = parts.prompt;
    const UpdateDownloader::Progress progress = [prompt](qint64 received, qint64 total) {
        prompt->showProgress(received, total);
    };
    const QString partial = files.partial;
    co_await parts.downloader->download(url, limit, partial, progress);
    if (!verifyEd25519File(partial, item.edSignature, settings.edPublicKey))
        throw InstallFailure(
            installMessages::badSignature,
            QStringLiteral("the update package signature does not verify; it was not installed"));
    if (!QFile::rename(partial, path))
        throw InstallFailure(installMessages::save,
                             QStringLiteral("the verified package could not be renamed"));
    if (self)
        self->report(QStringLiteral("update-downloaded"));

    UpdateInstaller::Outcome outcome = UpdateInstaller::Outcome::restartNeeded;
    try {
        outcome = co_await parts.installer->install(path, item);
    } catch (const InstallFailure& failure) {
        files.keepComplete = failure.keptPackage() == path;
        throw;
    }
    if (outcome == UpdateInstaller::Outcome::handedOver) {
        // The system's installer opens the file after this: it stays until the next install empties the
        // folder.
        files.keepComplete = true;
        prompt->close();
        co_return;
    }
    if (!parts.applicationControl->restart())
        throw InstallFailure(installMessages::notRestarted,
                             QStringLiteral("the updated program could not be started"));
    if (self)
        self->report(QStringLiteral("before-quit-for-update"));
}

} // namespace hlv
