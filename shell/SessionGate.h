#pragma once

#include "auth/AuthController.h"
#include "shell/Navigator.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQmlIntegration>

#include <functional>

namespace hlv {

// Chooses the navigator's root page from the sign-in state and makes the state holder that page needs
// (a new one each time the page is entered, dropped when it is left). It sends the restore request when
// it starts (at once, or when `start()` is called: the program starts it after its first frame, which is
// the loading page), and it returns the navigator to the root when a session ends or the user signs out.
class SessionGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Page page READ page NOTIFY pageChanged)
    Q_PROPERTY(QObject* pageState READ pageState NOTIFY pageChanged)
    // The page that fills the gate now: the shell's own loading and notice pages, or the screens the
    // composition root put in the sign-in and home slots.
    Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY pageChanged)
    Q_PROPERTY(QString noticeMessage READ noticeMessage NOTIFY pageChanged)

public:
    enum class Page { Loading, SignIn, SessionEnded, Home };
    Q_ENUM(Page)

    // Makes the state holder of the sign-in page, or of the signed-in root for a session.
    using SignInStateFactory = std::function<QObject*()>;
    using HomeStateFactory = std::function<QObject*(const UserSession&)>;

    // The pages of the two slots that the composition root fills; an empty one shows the not-found page.
    struct SlotPages {
        QUrl signIn;
        QUrl home;
    };

    SessionGate(AuthController* auth, Navigator* navigator, SignInStateFactory signInState,
                HomeStateFactory homeState, SlotPages pages = {}, QObject* parent = nullptr,
                bool restoreNow = true);
    ~SessionGate() override;
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static SessionGate* create(QQmlEngine*, QJSEngine*);

    static inline const QString kDefaultNotice =
        QStringLiteral("Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");

    static Page pageFor(AuthController::Status status);

    Page page() const { return m_page; }
    QObject* pageState() const { return m_pageState; }
    QUrl pageUrl() const;
    // The session-ended notice's text.
    QString noticeMessage() const;

    // The notice's "Logout" button.
    Q_INVOKABLE void acknowledge();

    // Sends the restore request of a gate made with restoreNow false; does nothing after the first call,
    // or when the sign-in state has already moved on (a sign-in started meanwhile).
    void start();

Q_SIGNALS:
    void pageChanged();

private:
    void follow();
    void onTransition(const AuthController::State& previous, const AuthController::State& current);

    QPointer<AuthController> m_auth;
    QPointer<Navigator> m_navigator;
    SignInStateFactory m_signInState;
    HomeStateFactory m_homeState;
    SlotPages m_pages;
    Page m_page = Page::Loading;
    QPointer<QObject> m_pageState;
    std::optional<UserSession> m_homeSession;
    bool m_started = false;
};

} // namespace hlv
