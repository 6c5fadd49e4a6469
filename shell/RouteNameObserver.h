#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQmlIntegration>

namespace hlv {

class Navigator;

// Tells interested views the name of the topmost route. It follows every push, pop and removal of the
// window's navigator and notifies only when the name changes ("/" on top of "/" is no change). The contact
// button's overlay asks it whether the player is on top.
class RouteNameObserver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentRouteName READ currentRouteName NOTIFY currentRouteNameChanged)

public:
    // No default constructor: Qt 6.4 would make a QML singleton of its own, passing over create().
    explicit RouteNameObserver(Navigator* navigator, QObject* parent = nullptr);
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static RouteNameObserver* create(QQmlEngine*, QJSEngine*);

    // The topmost route's name; the root's ("/") while nothing is pushed.
    QString currentRouteName() const { return m_name; }

Q_SIGNALS:
    void currentRouteNameChanged();

private:
    void follow();

    QPointer<Navigator> m_navigator;
    QString m_name;
};

} // namespace hlv
