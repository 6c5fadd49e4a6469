#pragma once

#include "core/AppConfig.h"
#include "update/HostCheck.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace hlv {

class ApplicationControl;
class InstalledVersionReader;
class UpdateCheckApi;
class UrlOpener;

// What the service API says about the newest phone and tablet build.
struct MobileUpdateInfo {
    QString platform;
    QString version;
    int build = 0;
    QString downloadUrl;
    QString message;
    std::optional<bool> updateRequired;
    std::optional<int> clientBuild;
    std::optional<QString> clientVersion;

    static QString defaultMessage();
    // Reads the answer's fields tolerantly (see the field comments in the source).
    static MobileUpdateInfo fromJson(const QVariantMap& json);
    bool operator==(const MobileUpdateInfo&) const = default;
};

// The phone and tablet counterpart of the desktop updater: asks the service whether the installed build must
// be replaced and raises `updatePending` for the mobile update gate when so. Runs only on Android and iOS;
// on a desktop it does nothing. Fails open.
class MobileUpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updatePending READ updatePending NOTIFY updatePendingChanged)
    Q_PROPERTY(QString message READ message NOTIFY updatePendingChanged)
public:
    MobileUpdaterService(MobileUpdateConfig config, EndpointConfig endpoint,
                         std::shared_ptr<UpdateCheckApi> api,
                         std::shared_ptr<InstalledVersionReader> installed, std::shared_ptr<UrlOpener> opener,
                         std::shared_ptr<ApplicationControl> control,
                         HostPlatform platform = currentHostPlatform());
    ~MobileUpdaterService() override;

    // One check at a time, shared by concurrent requests. Never fails towards the caller.
    QCoro::Task<void> check(QString reason);
    // The gate's "Cập nhật": opens the required update's download link when it passes the allow-list.
    Q_INVOKABLE void openDownload();
    // The gate's "Hủy".
    Q_INVOKABLE void exitApplication();

    bool updatePending() const { return m_updatePending; }
    const std::optional<MobileUpdateInfo>& requiredUpdate() const { return m_required; }
    QString message() const { return m_required ? m_required->message : QString(); }

    // The store hosts a download link may also point at, besides the configured ones and the service's own.
    static QStringList storeHosts();

Q_SIGNALS:
    void updatePendingChanged(bool pending);

private:
    struct Shared;
    QCoro::Task<void> runCheck(QString reason);
    void setUpdatePending(bool pending);

    MobileUpdateConfig m_config;
    EndpointConfig m_endpoint;
    std::shared_ptr<UpdateCheckApi> m_api;
    std::shared_ptr<InstalledVersionReader> m_installed;
    std::shared_ptr<UrlOpener> m_opener;
    std::shared_ptr<ApplicationControl> m_control;
    HostPlatform m_platform;
    std::shared_ptr<Shared> m_shared;
    bool m_updatePending = false;
    std::optional<MobileUpdateInfo> m_required;
};

} // namespace hlv
