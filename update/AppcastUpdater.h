#pragma once

#include "update/Appcast.h"
#include "update/UpdateFramework.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace hlv {

class InstalledVersionReader;
class UrlOpener;
class ApplicationControl;

// A failed install: what the update window tells the student (Vietnamese) and the technical detail (the
// exception's text, logged). `keptPackage` names a verified package left in place for the student to
// install by hand; any other downloaded file is removed.
class InstallFailure : public AppcastError {
public:
    InstallFailure(QString userMessage, const QString& detail, QString keptPackage = {})
        : AppcastError(detail),
          m_userMessage(std::move(userMessage)),
          m_keptPackage(std::move(keptPackage)) {}
    const QString& userMessage() const { return m_userMessage; }
    const QString& keptPackage() const { return m_keptPackage; }

private:
    QString m_userMessage;
    QString m_keptPackage;
};

// What the update window says when an install fails.
namespace installMessages {
inline const QString generic = QStringLiteral("Không cài được bản cập nhật. Vui lòng thử lại sau.");
inline const QString noKey = QStringLiteral(
    "Bản cài đặt này không có khóa để kiểm tra bản cập nhật nên không thể tự cập nhật. Vui lòng tải bản mới "
    "từ trang của HLV rồi cài lại.");
inline const QString notSigned =
    QStringLiteral("Bản cập nhật không có chữ ký nên không được cài đặt. Vui lòng thử lại sau.");
inline const QString badSignature =
    QStringLiteral("Bản cập nhật tải về không hợp lệ nên không được cài đặt. Vui lòng thử lại sau.");
inline const QString refusedAddress =
    QStringLiteral("Địa chỉ tải bản cập nhật không được phép nên không tải về. Vui lòng thử lại sau.");
inline const QString download =
    QStringLiteral("Không tải được bản cập nhật. Vui lòng kiểm tra kết nối mạng rồi thử lại.");
inline const QString tooLarge =
    QStringLiteral("Bản cập nhật lớn hơn dự kiến nên đã dừng tải. Vui lòng thử lại sau.");
inline const QString save = QStringLiteral(
    "Không lưu được bản cập nhật, có thể ổ đĩa đã đầy. Vui lòng giải phóng dung lượng rồi thử lại.");
inline const QString unpack = QStringLiteral("Không giải nén được bản cập nhật. Vui lòng thử lại sau.");
inline const QString replace =
    QStringLiteral("Không thay được bản đang dùng bằng bản mới. Vui lòng thử lại sau.");
inline const QString notWritable = QStringLiteral(
    "Không có quyền ghi vào thư mục cài đặt của ứng dụng nên không thể cập nhật. Vui lòng tải bản mới từ "
    "trang của HLV rồi cài lại.");
inline const QString noOpener =
    QStringLiteral("Không có chương trình nào mở được gói cập nhật. Vui lòng tải bản mới từ trang của HLV.");
inline const QString packageManager =
    QStringLiteral("Trình quản lý gói không cài được bản cập nhật. Vui lòng thử lại sau.");
// Followed by the downloaded package's path.
inline const QString installByHand = QStringLiteral(
    "Không cài được vì chưa được cấp quyền quản trị (hộp thoại cấp quyền không mở được hoặc đã bị hủy). "
    "Hãy tự cài tệp đã tải về dưới đây bằng trình cài gói của hệ thống, rồi mở lại ứng dụng:\n");
inline const QString notRestarted =
    QStringLiteral("Đã cài bản mới nhưng không tự mở lại được ứng dụng. Vui lòng đóng rồi mở lại ứng dụng.");
inline const QString checkFailed =
    QStringLiteral("Không kiểm tra được bản cập nhật. Vui lòng kiểm tra kết nối mạng rồi thử lại.");
inline const QString upToDate = QStringLiteral("Bạn đang dùng phiên bản mới nhất.");
} // namespace installMessages

// Fetches update feeds and packages over https from the allowed hosts, every redirect included, within
// time limits and a size cap. Failures are InstallFailures.
class UpdateDownloader {
public:
    virtual ~UpdateDownloader() = default;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // The body of a 2xx answer of at most maxBytes (a feed).
    virtual QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes) = 0;
    // Streams the body of a 2xx answer of at most maxBytes into the file `path` (created or truncated),
    // never holding it whole in memory (a package).
    virtual QCoro::Task<void> download(QUrl url, qint64 maxBytes, QString path, Progress progress) = 0;
};

// The update window of a foreground check: the new version, its notes, "Install" and "Later", the
// download's progress once installing, and the failure view ("Close", "Try again").
class UpdatePrompt {
public:
    virtual ~UpdatePrompt() = default;
    // `closed`: the window was closed from its failure view; the update stays pending.
    enum class Choice { install, later, dismissed, closed };
    virtual QCoro::Task<Choice> ask(AppcastItem item) = 0;
    // In the failure view: `install` to try again, `closed` to give up for now.
    virtual QCoro::Task<Choice> askAgain() = 0;
    virtual void showProgress(qint64 received, qint64 total) = 0;
    virtual void showFailure(QString message) = 0;
    // A window with one message and "Close" (no update, or the check failed).
    virtual void showMessage(QString message) = 0;
    virtual void close() = 0;
};

// Puts a verified package in place.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    enum class Outcome {
        restartNeeded, // the running copy was replaced: quit and start again
        handedOver     // the system's package installer took the package (it stays where it is)
    };
    // Whether this copy can install the item's package (a copy installed from a Debian package takes a
    // .deb, a self-contained copy an archive).
    virtual bool accepts(const AppcastItem& item) const {
        Q_UNUSED(item)
        return true;
    }
    // Fails with InstallFailure.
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
        // Where packages are downloaded to (mode 0700; emptied before each download), and removed from
        // after a failure or an install.
        QString downloadFolder;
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
    // Downloads, verifies and installs the item; fails with InstallFailure (or any other exception).
    static QCoro::Task<void> install(Parts parts, Settings settings, AppcastItem item,
                                     QPointer<AppcastUpdater> self);
    void report(const QString& type, QVariantMap data = {});
    void reportError(const QString& message);

    Parts m_parts;
    Settings m_settings;
    QString m_feedUrl;
    QTimer m_schedule;
};

} // namespace hlv
