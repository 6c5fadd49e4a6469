/*
 * Answers whether the desktop prefers dark, from a setting read over D-Bus or, while that states
 * nothing, from the application palette. The constructor subscribes to changes and asks for the
 * current value without blocking; the reply and later signals both end in apply(), which updates
 * m_portal. While m_portal is set, palette changes are not announced, since they cannot alter the
 * answer. Without HLV_HAVE_DBUS the palette alone decides.
 */
#include "shell/DesktopColorScheme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#ifdef HLV_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

namespace hlv {

namespace {

bool paletteIsDark() {
    const QPalette palette = QGuiApplication::palette();
    // A window background darker than its text means dark: lightness 40 under 230 gives true,
    // equal values give false.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

class SystemColorScheme : public DesktopColorScheme {
    Q_OBJECT
public:
    SystemColorScheme() {
        // Palette changes arrive as an event on the application object, so it must exist before
        // this is constructed.
        qApp->installEventFilter(this);
#ifdef HLV_HAVE_DBUS
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // Subscribed before the read below, so a change made while the reply is on its way is not
        // missed. The slot is matched by its text signature at run time: renaming it or changing
        // its types breaks this without a compile error.
        bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        QDBusMessage read =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        read << kNamespace << kKey;
        // After 2000 ms without an answer the reply is an error, and the palette keeps deciding.
        // The watcher is a child of this object and dies with it.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            if (reply.isError())
                return;
            // Read wraps the value once more than the signal does.
            QVariant value = reply.value().variant();
            if (value.canConvert<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            apply(value);
        });
#endif
    }

    bool prefersDark() const override {
        return m_portal ? *m_portal : paletteIsDark();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application sees the events of other objects too, hence the test of
        // `watched`.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_portal)
            Q_EMIT changed();
        return false;
    }

private Q_SLOTS:
#ifdef HLV_HAVE_DBUS
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (group == kNamespace && key == kKey)
            apply(value.variant());
    }
#endif

private:
    // 1 asks for dark, 2 for light, 0 (or anything else) states no preference: the palette decides.
    void apply(const QVariant& value) {
        // The effective answers are compared, not the raw settings: going from 2 to 0 over a dark
        // palette turns false into true and signals, while over a light one nothing is sent.
        const bool before = prefersDark();
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        if (ok && scheme == 1)
            m_portal = true;
        else if (ok && scheme == 2)
            m_portal = false;
        else
            m_portal.reset();
        if (prefersDark() != before)
            Q_EMIT changed();
    }

    static inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString kKey = QStringLiteral("color-scheme");
    // Empty means no stated preference, so testing m_portal asks whether there is a value, and
    // *m_portal whether it is dark.
    std::optional<bool> m_portal;
};

} // namespace

std::unique_ptr<DesktopColorScheme> createDesktopColorScheme() {
    return std::make_unique<SystemColorScheme>();
}

} // namespace hlv

#include "DesktopColorScheme.moc"
