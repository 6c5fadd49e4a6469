#pragma once

#include "auth/AuthController.h"
#include "shell/Appearance.h"
#include "shell/ContactLayer.h"
#include "shell/DesktopColorScheme.h"
#include "shell/MandatoryUpdateGate.h"
#include "shell/Navigator.h"
#include "shell/RouteNameObserver.h"
#include "shell/SessionGate.h"
#include "shell/ThemeController.h"
#include "update/UpdateWindowController.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQmlIntegration>

#include <functional>
#include <memory>

namespace hlv {

class Shell;

// What the shell is built from; the composition root fills it.
struct ShellDependencies {
    std::shared_ptr<AuthController> auth;
    std::shared_ptr<ThemePreferenceStore> themeStore;
    // The desktop's light/dark preference; the system's own when not given.
    std::unique_ptr<DesktopColorScheme> desktop;
    // The state holders of the gate's sign-in page and of the signed-in root.
    std::function<QObject*(Shell&)> signInState;
    std::function<QObject*(Shell&, const UserSession&)> homeState;
    // The pages of those two slots.
    SessionGate::SlotPages gatePages;
    // The updaters behind the two mandatory-update gates; either may be missing (the gate then stays away).
    std::unique_ptr<MandatoryUpdateSource> desktopUpdates;
    std::unique_ptr<MandatoryUpdateSource> mobileUpdates;
    // Which gate this build serves: the desktop one on desktop systems, the mobile one on phones.
    bool desktopPlatform = true;
    // The update window of a foreground update check (owned by the registry); none in tests that need none.
    std::shared_ptr<UpdateWindowController> updateWindow;
    // The contact button: the configured options, the chooser flag and the URL opener (no button without
    // a flag and an opener).
    OpenChatConfig contacts;
    std::shared_ptr<ContactChooserFlag> contactFlag;
    std::shared_ptr<UrlOpener> urlOpener;
    // The installed version as one short text ("1.4.2+31"); empty when unknown.
    std::function<QString()> versionText;
    // Whether the session gate sends its restore request as the shell is made; when false, whoever made
    // the shell calls gate()->start() (the program does after its first frame).
    bool restoreAtStart = true;
};

// Texts about the program itself.
class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString footerText READ footerText CONSTANT)
public:
    explicit AppInfo(QString versionText, QObject* parent = nullptr)
        : QObject(parent), m_version(std::move(versionText)) {}
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static AppInfo* create(QQmlEngine*, QJSEngine*);
    static inline const QString kOwnerNotice = QStringLiteral("© 2026 HLV Zizer");
    // The one-line footer: the owner notice, then " - version " and the version when there is one.
    static QString footerFor(const QString& version) {
        return version.isEmpty() ? kOwnerNotice : kOwnerNotice + QStringLiteral(" - version ") + version;
    }
    QString footerText() const { return footerFor(m_version); }

private:
    QString m_version;
};

// The root of the interface: the state holders every screen can reach, created once for the window and
// handed to QML through the singletons below.
class Shell : public QObject {
    Q_OBJECT
public:
    explicit Shell(ShellDependencies dependencies, QObject* parent = nullptr);
    ~Shell() override;

    // The shell the QML singletons hand out; set while one exists.
    static Shell* current();

    AuthController* auth() const { return m_auth.get(); }
    ThemeController* theme() const { return m_theme; }
    Appearance* appearance() const { return m_appearance; }
    Navigator* navigator() const { return m_navigator; }
    RouteNameObserver* routeNames() const { return m_routeNames; }
    Notices* notices() const { return m_notices; }
    SessionGate* gate() const { return m_gate; }
    AppInfo* info() const { return m_info; }
    DesktopColorScheme* desktop() const { return m_desktop.get(); }
    MandatoryUpdateGate* desktopGate() const { return m_desktopGate; }
    MandatoryUpdateGate* mobileGate() const { return m_mobileGate; }
    UpdateGates* updateGates() const { return m_updateGates; }
    UpdateWindowController* updateWindow() const { return m_updateWindow.get(); }
    ContactLayer* contacts() const { return m_contacts; }

private:
    std::shared_ptr<AuthController> m_auth;
    std::unique_ptr<DesktopColorScheme> m_desktop;
    ThemeController* m_theme;
    Notices* m_notices;
    Appearance* m_appearance;
    Navigator* m_navigator;
    RouteNameObserver* m_routeNames;
    AppInfo* m_info;
    SessionGate* m_gate = nullptr;
    std::unique_ptr<MandatoryUpdateSource> m_desktopUpdates;
    std::unique_ptr<MandatoryUpdateSource> m_mobileUpdates;
    MandatoryUpdateGate* m_desktopGate = nullptr;
    MandatoryUpdateGate* m_mobileGate = nullptr;
    UpdateGates* m_updateGates = nullptr;
    std::shared_ptr<UpdateWindowController> m_updateWindow;
    ContactLayer* m_contacts = nullptr;
};

// The QML singletons: each hands out the shell's own instance, which stays owned by C++. A class of the
// shell is its own singleton, under its own name (its static create() is defined in Shell.cpp); the classes
// of lower layers are named here.
template <typename T> T* shellSingleton(QQmlEngine*, T* (Shell::*getter)() const) {
    Shell* shell = Shell::current();
    if (!shell)
        return nullptr;
    T* object = (shell->*getter)();
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

struct AuthControllerSingleton {
    Q_GADGET
    QML_FOREIGN(hlv::AuthController)
    QML_NAMED_ELEMENT(AuthController)
    QML_SINGLETON
public:
    static AuthController* create(QQmlEngine* e, QJSEngine*) { return shellSingleton(e, &Shell::auth); }
};
struct UpdateWindowControllerSingleton {
    Q_GADGET
    QML_FOREIGN(hlv::UpdateWindowController)
    QML_NAMED_ELEMENT(UpdateWindowController)
    QML_SINGLETON
public:
    static UpdateWindowController* create(QQmlEngine* e, QJSEngine*) {
        return shellSingleton(e, &Shell::updateWindow);
    }
};
// The two mandatory-update gates are two instances of one class, so they cannot both be called by it: each
// singleton is named for the systems its gate serves. (Qt 6.4's qmllint keeps the last of the descriptions
// of one class, in the order of these structs' names: they sort before the class itself, whose description
// names its type.)
struct ForeignDesktopGate {
    Q_GADGET
    QML_FOREIGN(hlv::MandatoryUpdateGate)
    QML_NAMED_ELEMENT(DesktopGate)
    QML_SINGLETON
public:
    static MandatoryUpdateGate* create(QQmlEngine* e, QJSEngine*) {
        return shellSingleton(e, &Shell::desktopGate);
    }
};
struct ForeignMobileGate {
    Q_GADGET
    QML_FOREIGN(hlv::MandatoryUpdateGate)
    QML_NAMED_ELEMENT(MobileGate)
    QML_SINGLETON
public:
    static MandatoryUpdateGate* create(QQmlEngine* e, QJSEngine*) {
        return shellSingleton(e, &Shell::mobileGate);
    }
};

} // namespace hlv
