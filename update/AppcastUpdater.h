#pragma once

#include "update/Appcast.h"
#include "update/UpdateFramework.h"

#include <QCoroTask>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace hlv {

class InstalledVersionReader;
class UrlOpener;
class ApplicationControl;

// Fetches update feeds and packages. Implementations refuse anything but https.
class UpdateDownloader {
public:
    virtual ~UpdateDownloader() = default;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // The body of a 2xx answer; fails (std::runtime_error) otherwise or past maxBytes.
    virtual QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes, Progress progress) = 0;
};

// The update window of a foreground check: the new version, its notes, "Install" and "Later", and the
// download's progress once installing.
class UpdatePrompt {
public:
    virtual ~UpdatePrompt() = default;
    enum class Choice { install, later, dismissed };
    virtual QCoro::Task<Choice> ask(AppcastItem item) = 0;
    virtual void showProgress(qint64 received, qint64 total) = 0;
    virtual void showFailure(QString message) = 0;
    virtual void close() = 0;
};

// Puts a verified package in place.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    enum class Outcome {
        restartNeeded, // the running copy was replaced: quit and start again
        handedOver     // the system's package installer took the package
    };
    virtual QCoro::Task<Outcome> install(QString packagePath, AppcastItem item) = 0;
};

// The update framework of platforms without one of their own: it reads the appcast feed, reports what it
// finds as events, shows its own window on a foreground check, and installs only packages whose Ed25519
// signature verifies against the build's public key.
class AppcastUpdater : public UpdateFramework {
    Q_OBJECT
public:
    struct Parts {
        std::shared_ptr<UpdateDownloader> downloader;
        std::shared_ptr<UpdatePrompt> prompt;
        std::shared_ptr<UpdateInstaller> installer;
        std::shared_ptr<InstalledVersionReader> installedVersion;
        std::shared_ptr<ApplicationControl> applicationControl;
    };
    struct Settings {
        QStringList allowedHosts;
        QString edPublicKey;
        QString os = QStringLiteral("linux");
        QString downloadFolder; // where verified packages are kept until installed
    };

    // The feed's size limit; packages may be as large as their feed entry says, up to kMaxPackageBytes.
    static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;
    static constexpr qint64 kMaxPackageBytes = 1024LL * 1024 * 1024;

    AppcastUpdater(Parts parts, Settings settings, QObject* parent = nullptr);
    ~AppcastUpdater() override;

    QCoro::Task<void> setFeedUrl(QString url) override;
    QCoro::Task<void> setScheduledCheckInterval(qint64 seconds) override;
    QCoro::Task<void> checkForUpdates(bool inBackground) override;

    // For tests: the scheduled-check timer.
    const QTimer& scheduleTimer() const { return m_schedule; }

private:
    QCoro::Task<void> install(AppcastItem item);
    void report(const QString& type, QVariantMap data = {});
    void reportError(const QString& message);

    Parts m_parts;
    Settings m_settings;
    QString m_feedUrl;
    QTimer m_schedule;
};

// Installs a package on Linux. A self-contained copy the user can write (an unpacked folder holding the
// marker file kMarkerFile) is replaced by the unpacked package (a .tar.gz of such a folder) in one exchange of
// two folders, and the program must restart; any other package is handed to the system's package installer
// through the URL opener.
class DesktopUpdateInstaller : public UpdateInstaller {
public:
    static constexpr auto kMarkerFile = "hlv-zizer.self-contained";

    // `installFolder`: the folder of the running copy (empty: never replace in place).
    DesktopUpdateInstaller(QString installFolder, std::shared_ptr<UrlOpener> opener);
    QCoro::Task<Outcome> install(QString packagePath, AppcastItem item) override;

private:
    QString m_installFolder;
    std::shared_ptr<UrlOpener> m_opener;
};

// Downloads over https with QNetworkAccessManager; redirects are followed only to https addresses.
class NetworkUpdateDownloader : public UpdateDownloader {
public:
    QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes, Progress progress) override;
};

} // namespace hlv
