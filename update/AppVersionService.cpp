/*
 * Builds the version text on first request from what the injected reader returns, trimming both
 * fields, and keeps it in m_cached so that later calls skip the reader.
 */
#include "update/AppVersionService.h"

#include "core/Log.h"
#include "core/platform/PlatformComponents.h"

namespace hlv {

AppVersionService::AppVersionService(std::shared_ptr<InstalledVersionReader> reader, QObject* parent)
    : QObject(parent), m_reader(std::move(reader)) {}

QString AppVersionService::versionText() {
    if (m_cached)
        return *m_cached;
    try {
        const InstalledVersion installed = m_reader->read();
        const QString version = installed.version.trimmed();
        const QString build = installed.buildNumber.trimmed();
        // A blank version is cached as well, whatever the build number, so the dash stays for this
        // object's lifetime.
        if (version.isEmpty())
            m_cached = QStringLiteral("—");
        else
            m_cached = build.isEmpty() ? version : version + u'+' + build;
        return *m_cached;
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("AppVersionService: the installed-version reader failed: "), error);
        return QStringLiteral("—");
    }
}

} // namespace hlv
