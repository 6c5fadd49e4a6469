#pragma once

#include <QString>
#include <QStringList>

namespace hlv {

// The operating systems the update services tell apart.
enum class HostPlatform { macos, windows, linuxDesktop, android, ios, other };

// The platform this build runs on.
HostPlatform currentHostPlatform();
// Desktop platforms have a desktop update feed: macOS, Windows and Linux.
bool isDesktopPlatform(HostPlatform platform);
// "macOS", "Windows", "Linux", "Android", "iOS", "other".
QString hostPlatformName(HostPlatform platform);

// Whether a download address may be used: https, no user information, a host name (never an IP literal)
// equal to one of the allowed hosts (trimmed, case-insensitive, sub-domains not included). Port and path play
// no part.
bool passesHostCheck(const QString& url, const QStringList& allowedHosts);

} // namespace hlv
