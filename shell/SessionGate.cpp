/*
 * Turns the sign-in status into a root page and the object that page works with. follow() runs on
 * each stateChanged: pageFor() picks the page, a factory makes the new holder, and one pageChanged
 * has QML read page, holder, URL and notice again together. onTransition() works apart from it and
 * only empties the route stack. Both are connected before start() can send the restore request, so
 * its outcome reaches them.
 */
#include "shell/SessionGate.h"

#include "core/StartupTimeline.h"

#include <QMetaEnum>
#include <QQmlEngine>
#include <QTimer>

namespace hlv {

SessionGate::SessionGate(AuthController* auth, Navigator* navigator, SignInStateFactory signInState,
                         HomeStateFactory homeState, SlotPages pages, QObject* parent, bool restoreNow)
    : QObject(parent),
      m_auth(auth),
      m_navigator(navigator),
      m_signInState(std::move(signInState)),
      m_homeState(std::move(homeState)),
      m_pages(std::move(pages)) {
    connect(auth, &AuthController::stateChanged, this, &SessionGate::follow);
    connect(auth, &AuthController::transitioned, this, &SessionGate::onTransition);
    // Settles the page for the status auth already has: SignedIn builds the home holder here,
    // inside the constructor, while Initial keeps the preset Loading page and emits nothing.
    follow();
    if (restoreNow)
        start();
}

void SessionGate::start() {
    if (m_started || !m_auth)
        return;
    m_started = true;
    if (m_auth->status() == AuthController::Status::Initial)
        m_auth->restore();
}

SessionGate::~SessionGate() {
    // As a child, the holder would be deleted only in ~QObject, after the gate's own members are
    // gone; here they still exist.
    delete m_pageState.data();
}

QUrl SessionGate::pageUrl() const {
    switch (m_page) {
    case Page::SignIn:
        return m_pages.signIn.isEmpty() ? Navigator::notFoundPage() : m_pages.signIn;
    case Page::Home:
        return m_pages.home.isEmpty() ? Navigator::notFoundPage() : m_pages.home;
    case Page::SessionEnded:
        return shellPage(QStringLiteral("SessionEndedNotice.qml"));
    case Page::Loading:
        break;
    }
    return shellPage(QStringLiteral("SessionLoadingScreen.qml"));
}

SessionGate::Page SessionGate::pageFor(AuthController::Status status) {
    switch (status) {
    case AuthController::Status::SignedIn:
        return Page::Home;
    case AuthController::Status::SessionEnded:
        return Page::SessionEnded;
    case AuthController::Status::SignedOut:
        return Page::SignIn;
    case AuthController::Status::Initial:
    // Busy shares the loading page, so going from SignedOut to Busy and back drops the sign-in
    // holder and makes a fresh one.
    case AuthController::Status::Busy:
        break;
    }
    return Page::Loading;
}

QString SessionGate::noticeMessage() const {
    const QString message = m_auth ? m_auth->messageText() : QString();
    return message.isEmpty() ? kDefaultNotice : message;
}

void SessionGate::acknowledge() {
    if (m_auth && m_auth->status() == AuthController::Status::SessionEnded)
        m_auth->acknowledgeSessionEnd();
}

void SessionGate::follow() {
    if (!m_auth)
        return;
    const Page next = pageFor(m_auth->status());
    const std::optional<UserSession> session =
        next == Page::Home ? m_auth->state().session : std::optional<UserSession>();
    // The same page and session need no work, provided a sign-in or home holder is still alive.
    // Home with a different session goes on and gets a new holder, as does a page whose holder was
    // destroyed elsewhere.
    if (next == m_page && session == m_homeSession &&
        (m_pageState || (next != Page::SignIn && next != Page::Home))) {
        if (next == Page::SessionEnded)
            Q_EMIT pageChanged(); // the message may have changed
        return;
    }
    QObject* old = m_pageState.data();
    m_page = next;
    m_homeSession = session;
    m_pageState = nullptr;
    if (next == Page::SignIn && m_signInState)
        m_pageState = m_signInState();
    else if (next == Page::Home && m_homeState && session)
        m_pageState = m_homeState(*session);
    if (m_pageState) {
        m_pageState->setParent(this);
        // Keeps the QML garbage collector from deleting a holder the gate still points to.
        QQmlEngine::setObjectOwnership(m_pageState, QQmlEngine::CppOwnership);
    }
    if (timeline::enabled())
        timeline::mark(QStringLiteral("gate: page ") +
                       QLatin1String(QMetaEnum::fromType<Page>().valueToKey(int(next))));
    Q_EMIT pageChanged();
    // The old page may still be reading its holder while the view swaps pages.
    if (old)
        old->deleteLater();
}

void SessionGate::onTransition(const AuthController::State& previous, const AuthController::State& current) {
    const bool ended = current.status == AuthController::Status::SessionEnded;
    const bool signedOut = current.status == AuthController::Status::SignedOut &&
                           previous.status != AuthController::Status::SignedOut;
    // Only the routes pushed before the end go; with none (the restore of a start), a route pushed from the
    // sign-in page in the meantime stays.
    if ((!ended && !signedOut) || !m_navigator || !m_navigator->canPop())
        return;
    // After the current frame, so that the pop never runs while a page is being built.
    QTimer::singleShot(0, this, [navigator = m_navigator] {
        // Checked again because the navigator may be gone, or its routes already popped, when the
        // timer fires.
        if (navigator && navigator->canPop())
            navigator->popToRoot();
    });
}

} // namespace hlv
