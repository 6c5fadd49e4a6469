/*
 * Tells the updaters which system they run on and which URLs they may use. Feed, check and
 * download addresses pass through passesHostCheck, which refuses at the first test that fails and
 * accepts only an exact host match, so an empty allow-list refuses every address.
 */
#include "update/HostCheck.h"

#include <QRegularExpression>
#include <QUrl>

namespace hlv {

// Android is tested before Linux because Qt defines Q_OS_LINUX on Android too.
HostPlatform currentHostPlatform() {
#if defined(Q_OS_ANDROID)
    return HostPlatform::android;
#elif defined(Q_OS_IOS)
    return HostPlatform::ios;
#elif defined(Q_OS_MACOS)
    return HostPlatform::macos;
#elif defined(Q_OS_WIN)
    return HostPlatform::windows;
#elif defined(Q_OS_LINUX)
    return HostPlatform::linuxDesktop;
#else
    return HostPlatform::other;
#endif
}

bool isDesktopPlatform(HostPlatform platform) {
    return platform == HostPlatform::macos || platform == HostPlatform::windows ||
           platform == HostPlatform::linuxDesktop;
}

QString hostPlatformName(HostPlatform platform) {
    switch (platform) {
    case HostPlatform::macos:
        return QStringLiteral("macOS");
    case HostPlatform::windows:
        return QStringLiteral("Windows");
    case HostPlatform::linuxDesktop:
        return QStringLiteral("Linux");
    case HostPlatform::android:
        return QStringLiteral("Android");
    case HostPlatform::ios:
        return QStringLiteral("iOS");
    case HostPlatform::other:
        break;
    }
    return QStringLiteral("other");
}

bool passesHostCheck(const QString& url, const QStringList& allowedHosts) {
    const QString text = url.trimmed();
    if (text.isEmpty())
        return false;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().toLower() != u"https")
        return false;
    // An @ with nothing before it leaves userInfo empty, so the written text between the second
    // and third slash is searched too; an @ later in the path is allowed.
    if (!parsed.userInfo().isEmpty() || text.section(u'/', 2, 2).contains(u'@'))
        return false;
    // QUrl normalises the host (lower case, IPv6 without brackets); the text form keeps what was written.
    QString host = parsed.host(QUrl::FullyDecoded).trimmed().toLower();
    if (host.isEmpty())
        return false;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    static const QRegularExpression ipv4(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{1,3}(\\.\\d{1,3}){3}")));
    if (ipv4.match(host).hasMatch() || host.contains(u':'))
        return false;
    for (const QString& allowed : allowedHosts) {
        if (allowed.trimmed().toLower() == host)
            return true;
    }
    return false;
}

} // namespace hlv
