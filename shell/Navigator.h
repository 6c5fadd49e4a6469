#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <QtQmlIntegration>

#include <functional>
#include <optional>

namespace hlv {

// A page of the shell's own QML module.
inline QUrl shellPage(const QString& file) {
    return QUrl(QStringLiteral("qrc:/HLVZizer/Shell/") + file);
}

// What a route name turns into: the page to show, its initial properties and the state holders that live
// exactly as long as the page (the navigator owns them and destroys them when the page is removed).
struct RoutePage {
    QUrl page;
    QVariantMap properties;
    QList<QObject*> holders;
};

// Closes the route it was given to, with a result for whoever pushed it.
using RouteCloser = std::function<void(const QVariant& result)>;
// Builds the page of one named route from the argument record the caller pushed.
using RouteBuilder = std::function<RoutePage(const QVariant& arguments, RouteCloser close)>;

// The window's single navigator. The route stack lives here; the QML StackView only mirrors it, showing
// the pages this object asks for. The root page ("/", the session gate) is never pushed and never popped.
//
// Besides the stack it is the covered/uncovered route observer (`routeCovered`, `routeUncovered` with the
// route's id); the name of the topmost route is told by `RouteNameObserver`, which follows `stackChanged`.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

public:
    // No default constructor: Qt 6.4 makes a QML singleton of a default-constructible class itself, passing
    // over create(), and QML would then see a navigator of its own.
    explicit Navigator(QObject* parent);
    ~Navigator() override;
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static Navigator* create(QQmlEngine*, QJSEngine*);

    static inline const QString kRoot = QStringLiteral("/");
    static inline const QString kNotFound = QStringLiteral("qrc:/HLVZizer/Shell/RouteNotFoundPage.qml");
    static QUrl notFoundPage() { return QUrl(kNotFound); }

    void addRoute(const QString& name, RouteBuilder builder);

    // Pushes a named route and returns its id; an unknown name shows the not-found page.
    // `onComplete`, when given, receives the route's result once it is removed (null when it just closed).
    int push(const QString& name, const QVariant& arguments = {},
             std::function<void(const QVariant&)> onComplete = {});
    Q_INVOKABLE int pushNamed(const QString& name, const QVariant& arguments = {}) {
        return push(name, arguments);
    }
    // Closes the topmost route with a result; does nothing on the root.
    Q_INVOKABLE bool pop(const QVariant& result = {});
    // Closes the route `id` with a result when it is the topmost one.
    Q_INVOKABLE bool complete(int id, const QVariant& result = {});
    Q_INVOKABLE void popToRoot();

    QString currentRouteName() const;
    int depth() const { return static_cast<int>(m_stack.size()); }
    bool canPop() const { return !m_stack.isEmpty(); }
    QList<QString> routeNames() const;
    // The state holders of a route still on the stack (tests and the page mirror).
    QList<QObject*> holdersOf(int id) const;
    // The id of the route on the stack that holds `holder`; 0 when none does (it was never given, or its
    // route is closed).
    int routeOf(const QObject* holder) const;
    // The id of the topmost route; 0 on the root.
    int topRouteId() const { return m_stack.isEmpty() ? 0 : m_stack.last().id; }

    // Called by the view once it has created the page of route `id`.
    Q_INVOKABLE void pageShown(int id, QObject* page);

Q_SIGNALS:
    // The view's instructions: show a page on top, remove the topmost `count` pages.
    void showPage(int id, const QUrl& page, const QVariantMap& properties);
    void removePages(int count);
    // After every push, pop and removal, once the stack holds its new routes.
    void stackChanged();
    void depthChanged();
    void routeCovered(int id);
    void routeUncovered(int id);

private:
    struct Entry {
        int id = 0;
        QString name;
        QList<QPointer<QObject>> holders;
        std::function<void(const QVariant&)> onComplete;
    };
    void afterChange();
    void close(Entry entry, const QVariant& result);

    QHash<QString, RouteBuilder> m_routes;
    QList<Entry> m_stack;
    int m_nextId = 1;
};

} // namespace hlv
