/*
 * Builds the shell's objects from the given dependencies, each after the ones it is handed, with
 * the session gate last. g_current points to the newest shell, and each create() below goes
 * through shellSingleton(), which calls the getter on that shell and marks the object as owned by
 * C++. A shell must therefore exist before QML first asks for one of these singletons, or it gets
 * null.
 */
#include "shell/Shell.h"

#include "support/SupportContacts.h"

#include <type_traits>

namespace hlv {

namespace {
QPointer<Shell> g_current;
}

// Members are initialised in the header's declaration order: m_theme, m_desktop and m_notices must
// stay declared above m_appearance, and m_navigator above m_routeNames.
Shell::Shell(ShellDependencies d, QObject* parent)
    : QObject(parent),
      m_auth(std::move(d.auth)),
      m_desktop(d.desktop ? std::move(d.desktop) : createDesktopColorScheme()),
      m_theme(new ThemeController(std::move(d.themeStore), this)),
      m_notices(new Notices(this)),
      m_appearance(new Appearance(m_theme, m_desktop.get(), m_notices, this)),
      m_navigator(new Navigator(this)),
      m_routeNames(new RouteNameObserver(m_navigator, this)),
      m_info(new AppInfo(d.versionText ? d.versionText() : QString(), this)) {
    g_current = this;
    m_desktopUpdates = std::move(d.desktopUpdates);
    m_mobileUpdates = std::move(d.mobileUpdates);
    // Without an updater the window simply never shows.
    m_updateWindow = d.updateWindow ? std::move(d.updateWindow) : std::make_shared<UpdateWindowController>();
    // The layer is made either way, so its options switch the button off. This test must precede
    // the moves below, which empty both pointers.
    if (!d.contactFlag || !d.urlOpener)
        d.contacts.enabled = false;
    m_contacts =
        new ContactLayer(std::move(d.contacts), m_auth.get(),
                         d.contactFlag ? std::move(d.contactFlag) : std::make_shared<ContactChooserFlag>(),
                         std::move(d.urlOpener), m_notices, this);
    m_desktopGate = new MandatoryUpdateGate(m_desktopUpdates.get(), d.desktopPlatform, this);
    m_mobileGate = new MandatoryUpdateGate(m_mobileUpdates.get(), !d.desktopPlatform, this);
    m_updateGates = new UpdateGates(m_desktopGate, m_mobileGate, this);
    SessionGate::SignInStateFactory signIn;
    // An absent factory stays an empty std::function, which the gate tests for; a lambda wrapped
    // around it would look present and throw std::bad_function_call when called.
    if (d.signInState)
        signIn = [this, make = std::move(d.signInState)] { return make(*this); };
    SessionGate::HomeStateFactory home;
    if (d.homeState)
        home = [this, make = std::move(d.homeState)](const UserSession& session) {
            return make(*this, session);
        };
    // Made last because its constructor calls a factory at once, with this shell as argument, when
    // the status is already SignedIn or SignedOut. During that call gate() still returns null.
    m_gate = new SessionGate(m_auth.get(), m_navigator, std::move(signIn), std::move(home),
                             std::move(d.gatePages), this, d.restoreAtStart);
}

Shell::~Shell() {
    // The gate's page holders and the navigator's routes go before the state holders they follow.
    delete m_gate;
    delete m_navigator;
    // A newer shell may have taken the place of this one, and its pointer must stay.
    if (g_current == this)
        g_current = nullptr;
}

Shell* Shell::current() {
    return g_current.data();
}

// Qt 6.4 constructs a QML singleton itself, passing over create(), when its class has a default constructor.
static_assert(!std::is_default_constructible_v<Appearance>);
static_assert(!std::is_default_constructible_v<Navigator>);
static_assert(!std::is_default_constructible_v<RouteNameObserver>);
static_assert(!std::is_default_constructible_v<Notices>);
static_assert(!std::is_default_constructible_v<SessionGate>);
static_assert(!std::is_default_constructible_v<ContactLayer>);
// Its parent already has a default, so giving versionText one too would stop the build here.
static_assert(!std::is_default_constructible_v<AppInfo>);
static_assert(!std::is_default_constructible_v<UpdateGates>);

Appearance* Appearance::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::appearance);
}
Navigator* Navigator::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::navigator);
}
RouteNameObserver* RouteNameObserver::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::routeNames);
}
Notices* Notices::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::notices);
}
SessionGate* SessionGate::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::gate);
}
ContactLayer* ContactLayer::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::contacts);
}
AppInfo* AppInfo::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::info);
}
UpdateGates* UpdateGates::create(QQmlEngine* e, QJSEngine*) {
    return shellSingleton(e, &Shell::updateGates);
}

} // namespace hlv
