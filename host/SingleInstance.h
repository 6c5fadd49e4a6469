#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace hlv::host {

// One running program per user session. The first start owns the application's well-known name on the
// session bus and answers org.freedesktop.Application's Activate there; a later start asks that owner to
// raise its window and ends. Without a usable session bus every start runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char* kServiceName = "example.zizer.HLVZizer";
    static constexpr const char* kObjectPath = "/example/zizer/HLVZizer";

    enum class Role {
        primary,   // this process owns the name; activations arrive as activated()
        secondary, // another process owns it and was asked to raise its window
        unguarded, // no session bus: nothing to coordinate with
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString serviceName = QString::fromLatin1(kServiceName));
    ~SingleInstance() override;

    Role claim();
    // Gives the name up (before the program starts a copy of itself, which must become the owner).
    void release();
    bool owned() const { return m_owned; }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

Q_SIGNALS:
    void activated();

private:
    bool askOwnerToActivate();

    QDBusConnection m_bus;
    QString m_serviceName;
    bool m_objectRegistered = false;
    bool m_owned = false;
};

// Shows the application's top-level windows again (un-minimised) and asks the window system to raise and
// focus the first one.
void raiseWindows();

} // namespace hlv::host
