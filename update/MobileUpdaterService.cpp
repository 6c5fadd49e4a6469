/*
 * Asks the service whether the installed phone or tablet build must be replaced, and keeps the
 * answer as a pending flag plus the required update. check shares one running request among its
 * callers; runCheck validates the configured URL, sends platform, build and version, reads the
 * reply through fromJson and sets both members. openDownload and exitApplication then serve the
 * gate, the first working only while an update is required. A failed check leaves the earlier
 * answer in place.
 */
#include "update/MobileUpdaterService.h"

#include "core/Log.h"
#include "core/OneShot.h"
#include "core/VariantText.h"
#include "core/platform/PlatformComponents.h"
#include "net/ApiClient.h"
#include "net/JsonReaders.h"

#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace hlv {

using Operation = detail::OneShot<detail::Nothing>;

// Held by shared_ptr so that a check still suspended when the service is destroyed can clear its
// marker.
struct MobileUpdaterService::Shared {
    std::shared_ptr<Operation> runningCheck;
};

namespace {

constexpr auto kPrefix = "MobileUpdaterService: ";

void logLine(const QString& text) {
    log::line(QString::fromLatin1(kPrefix) + text);
}

// Any value but android gives ios, which holds because check lets only these two through.
QString mobilePlatformName(HostPlatform platform) {
    return platform == HostPlatform::android ? QStringLiteral("android") : QStringLiteral("ios");
}

} // namespace

QString MobileUpdateInfo::defaultMessage() {
    return QStringLiteral("Đã có phiên bản mới. Bạn phải cập nhật để tiếp tục sử dụng ứng dụng.");
}

MobileUpdateInfo MobileUpdateInfo::fromJson(const QVariantMap& json) {
    MobileUpdateInfo info;
    info.platform = variant::textForm(json.value(QStringLiteral("platform")));
    info.version = variant::textForm(json.value(QStringLiteral("version")));
    // A missing or unreadable build becomes 0, which runCheck takes as an incomplete answer and
    // ignores.
    info.build = static_cast<int>(variant::wholeNumber(json.value(QStringLiteral("build"))).value_or(0));
    info.downloadUrl = variant::textForm(json.value(QStringLiteral("downloadUrl")));
    const QVariant message = json.value(QStringLiteral("message"));
    info.message = variant::holdsValue(message) ? variant::textForm(message) : defaultMessage();
    const QVariant required = json.value(QStringLiteral("updateRequired"));
    // Takes a boolean or a number, where 0 is false and 1 is true. Anything else leaves the field
    // empty, and runCheck compares the builds instead.
    if (variant::isBool(required))
        info.updateRequired = required.toBool();
    else if (variant::isNumber(required))
        info.updateRequired = required.toDouble() != 0;
    if (const auto clientBuild = variant::wholeNumber(json.value(QStringLiteral("clientBuild"))))
        info.clientBuild = static_cast<int>(*clientBuild);
    const QVariant clientVersion = json.value(QStringLiteral("clientVersion"));
    if (variant::holdsValue(clientVersion))
        info.clientVersion = variant::textForm(clientVersion);
    return info;
}

MobileUpdaterService::MobileUpdaterService(MobileUpdateConfig config, EndpointConfig endpoint,
                                           std::shared_ptr<UpdateCheckApi> api,
                                           std::shared_ptr<InstalledVersionReader> installed,
                                           std::shared_ptr<UrlOpener> opener,
                                           std::shared_ptr<ApplicationControl> control, HostPlatform platform)
    : m_config(std::move(config)),
      m_endpoint(std::move(endpoint)),
      m_api(std::move(api)),
      m_installed(std::move(installed)),
      m_opener(std::move(opener)),
      m_control(std::move(control)),
      m_platform(platform),
      m_shared(std::make_shared<Shared>()) {}

MobileUpdaterService::~MobileUpdaterService() = default;

QStringList MobileUpdaterService::storeHosts() {
    return {QStringLiteral("play.google.com"), QStringLiteral("apps.apple.com"),
            QStringLiteral("itunes.apple.com"), QStringLiteral("testflight.apple.com")};
}

QCoro::Task<void> MobileUpdaterService::check(QString reason) {
    if (m_platform != HostPlatform::android && m_platform != HostPlatform::ios)
        co_return;
    const std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<Operation> running = shared->runningCheck;
    // The marker is set before runCheck starts, since a disabled configuration ends it within this
    // call. The lambda takes parameters rather than captures: they are kept in the coroutine's
    // frame, while captures would die with the temporary lambda.
    if (!running) {
        running = std::make_shared<Operation>();
        shared->runningCheck = running;
        // The check settles `running` and clears the marker; its own failures are logged inside.
        [](QCoro::Task<void> work, std::shared_ptr<Shared> shared,
           std::shared_ptr<Operation> operation) -> QCoro::Task<void> {
            co_await std::move(work);
            // Cleared before resolve, so that a caller resumed by it can start a new check instead
            // of joining the finished one.
            if (shared->runningCheck == operation)
                shared->runningCheck.reset();
            operation->resolve({});
        }(runCheck(std::move(reason)), shared, running);
    }
    co_await *running;
}

QCoro::Task<void> MobileUpdaterService::runCheck(QString reason) {
    QPointer<MobileUpdaterService> self(this);
    const std::shared_ptr<UpdateCheckApi> api = m_api;
    const QString platform = mobilePlatformName(m_platform);
    try {
        const QString checkUrl =
            m_platform == HostPlatform::android ? m_config.androidCheckUrl : m_config.iosCheckUrl;
        if (!m_config.enabled || !passesHostCheck(checkUrl, m_config.allowedHosts)) {
            logLine(QStringLiteral("disabled (invalid config for ") + platform + u')');
            co_return;
        }
        const InstalledVersion installed = m_installed->read();
        const QString version = installed.version.trimmed();
        bool parsed = false;
        // toInt takes the whole text or nothing: "41" gives 41, "41b" gives 0, and against 0 any
        // positive server build counts as newer.
        int build = installed.buildNumber.trimmed().toInt(&parsed, 10);
        if (!parsed)
            build = 0;
        const QString installedText = version + u'+' + QString::number(build);
        logLine(QStringLiteral("check (") + reason + QStringLiteral(", platform: ") + platform +
                QStringLiteral(", installed ") + installedText + u')');

        const HttpResponse response = co_await api->check(platform, build, version);
        // Members are used again from here on, so the check ends if the service was destroyed
        // during the request.
        if (!self)
            co_return;
        // This throw and the next lead to the catch below, so a bad answer changes neither
        // m_required nor the pending flag.
        if (response.status != 200)
            throw std::runtime_error(
                ("Mobile update check HTTP " + QString::number(response.status)).toStdString());
        const QVariantMap body = decodeJsonObject(QString::fromUtf8(response.body)).toVariantMap();
        if (body.contains(QStringLiteral("error")))
            throw std::runtime_error(
                ("Mobile update check error: " + variant::textForm(body.value(QStringLiteral("error"))))
                    .toStdString());
        const MobileUpdateInfo info = MobileUpdateInfo::fromJson(body);

        const QString serverText = info.version + u'+' + QString::number(info.build);
        if (info.build <= 0 || info.downloadUrl.trimmed().isEmpty()) {
            logLine(QStringLiteral("incomplete server payload — ignore"));
            co_return;
        }
        // The server's own verdict wins. Without one, installed 41 against server 42 requires the
        // update and 42 against 42 does not; the version texts are not compared.
        const bool required = info.updateRequired.value_or(build < info.build);
        if (required) {
            logLine(QStringLiteral("update required (installed ") + installedText + QStringLiteral(" → ") +
                    serverText + u')');
            // Set before the flag, whose signal also announces message, which is read from
            // m_required.
            m_required = info;
            setUpdatePending(true);
        } else {
            logLine(QStringLiteral("up to date (installed ") + installedText + QStringLiteral(", server ") +
                    serverText + u')');
            m_required.reset();
            setUpdatePending(false);
        }
    } catch (const std::exception& error) {
        // Uses only reason, which lives in this frame, because the await may throw after the
        // service is gone.
        log::failure(QString::fromLatin1(kPrefix) + reason + QStringLiteral(" check failed (fail-open): "),
                     error);
    }
}

void MobileUpdaterService::openDownload() {
    if (!m_required)
        return;
    const QString url = m_required->downloadUrl.trimmed();
    if (url.isEmpty())
        return;
    QStringList allowed = m_config.allowedHosts + storeHosts();
    // A base URL that is empty or lacks a scheme yields no host and adds nothing.
    for (const QString& base : {m_endpoint.apiBaseUrl, m_endpoint.webBaseUrl}) {
        const QString host = QUrl(base.trimmed()).host();
        if (!host.isEmpty())
            allowed.append(host);
    }
    // The link comes from the server's answer and is first checked here; a refused one is logged
    // and the gate stays up.
    if (!passesHostCheck(url, allowed)) {
        logLine(QStringLiteral("blocked invalid downloadUrl: ") + url);
        return;
    }
    try {
        if (!m_opener->openUrl(QUrl(url)))
            logLine(QStringLiteral("could not open downloadUrl: ") + url);
    } catch (const std::exception& error) {
        log::failure(QString::fromLatin1(kPrefix) + QStringLiteral("open downloadUrl failed: "), error);
    }
}

void MobileUpdaterService::exitApplication() {
    logLine(QStringLiteral("exiting — update required / declined"));
    try {
        // When exitProcess answers false, closing the windows is the remaining way out.
        if (!m_control->exitProcess(0))
            m_control->closeWindows();
    } catch (const std::exception& error) {
        log::failure(QString::fromLatin1(kPrefix) + QStringLiteral("exit failed: "), error);
    }
}

void MobileUpdaterService::setUpdatePending(bool pending) {
    if (m_updatePending == pending)
        return;
    // Stored first, so a slot reading the property gets the new value; the return above keeps a
    // repeated verdict from signalling again.
    m_updatePending = pending;
    Q_EMIT updatePendingChanged(pending);
}

} // namespace hlv
