/*
 * Caches the navigator's topmost route name, read again on each stackChanged, and falls back to
 * the root's name once the navigator is gone.
 */
#include "shell/RouteNameObserver.h"

#include "shell/Navigator.h"

namespace hlv {

RouteNameObserver::RouteNameObserver(Navigator* navigator, QObject* parent)
    : QObject(parent), m_navigator(navigator), m_name(Navigator::kRoot) {
    if (!navigator)
        return;
    m_name = navigator->currentRouteName();
    connect(navigator, &Navigator::stackChanged, this, &RouteNameObserver::follow);
}

void RouteNameObserver::follow() {
    const QString name = m_navigator ? m_navigator->currentRouteName() : Navigator::kRoot;
    // Pushing a route of the same name ends here, without a signal.
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT currentRouteNameChanged();
}

} // namespace hlv
