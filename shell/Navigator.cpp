/*
 * Keeps the stack of open routes and drives the view through signals. A push has the route's
 * builder make the page, records an entry and asks for the page to be shown; the view reports back
 * through pageShown, which hands the holders to the page. Until then the navigator itself must
 * free them. On removal the stack changes first, the signals follow and the result callback runs
 * last, so a callback finds its route gone and can push another.
 */
#include "shell/Navigator.h"

#include <QQmlEngine>

namespace hlv {

Navigator::Navigator(QObject* parent) : QObject(parent) {}

Navigator::~Navigator() {
    for (Entry& entry : m_stack)
        for (const QPointer<QObject>& holder : entry.holders)
            if (holder && !holder->parent())
                delete holder.data();
}

void Navigator::addRoute(const QString& name, RouteBuilder builder) {
    m_routes.insert(name, std::move(builder));
}

QString Navigator::currentRouteName() const {
    return m_stack.isEmpty() ? kRoot : m_stack.last().name;
}

QList<QString> Navigator::routeNames() const {
    // The root is not on the stack, so two pushed routes give three names.
    QList<QString> names{kRoot};
    for (const Entry& entry : m_stack)
        names.append(entry.name);
    return names;
}

QList<QObject*> Navigator::holdersOf(int id) const {
    QList<QObject*> result;
    for (const Entry& entry : m_stack)
        if (entry.id == id)
            for (const QPointer<QObject>& holder : entry.holders)
                if (holder)
                    result.append(holder.data());
    return result;
}

int Navigator::routeOf(const QObject* holder) const {
    if (!holder)
        return 0;
    for (const Entry& entry : m_stack)
        for (const QPointer<QObject>& held : entry.holders)
            if (held == holder)
                return entry.id;
    return 0;
}

int Navigator::push(const QString& name, const QVariant& arguments,
                    std::function<void(const QVariant&)> onComplete) {
    // Taken before the builder runs, because the closer captures it. A closer called during the
    // build does nothing, as no entry has this id yet. Ids start at 1, leaving 0 for the root or
    // no route.
    const int id = m_nextId++;
    RoutePage page;
    const auto builder = m_routes.constFind(name);
    // Pushing "/" also leads to the not-found page, which gets an entry and an id like any other
    // route.
    if (name != kRoot && builder != m_routes.constEnd()) {
        QPointer<Navigator> self(this);
        page = (*builder)(arguments, [self, id](const QVariant& result) {
            if (self)
                self->complete(id, result);
        });
    } else {
        page.page = QUrl(kNotFound);
    }

    Entry entry;
    entry.id = id;
    entry.name = name;
    entry.onComplete = std::move(onComplete);
    for (QObject* holder : page.holders) {
        // The page reads its holders; the engine must never collect them behind the navigator's back.
        QQmlEngine::setObjectOwnership(holder, QQmlEngine::CppOwnership);
        entry.holders.append(holder);
    }
    // Sent before the append, while last() is still the route being covered. The root has no id,
    // so covering it is not reported.
    if (!m_stack.isEmpty())
        Q_EMIT routeCovered(m_stack.last().id);
    m_stack.append(std::move(entry));
    // The entry must be on the stack by now: pageShown looks it up by id, and the view may call it
    // from within this signal.
    Q_EMIT showPage(id, page.page, page.properties);
    afterChange();
    return id;
}

void Navigator::pageShown(int id, QObject* page) {
    if (!page)
        return;
    // From now on the holders go with the page, which the view destroys once its exit transition ends.
    for (Entry& entry : m_stack)
        if (entry.id == id)
            for (const QPointer<QObject>& holder : entry.holders)
                if (holder)
                    holder->setParent(page);
}

void Navigator::close(Entry entry, const QVariant& result) {
    for (const QPointer<QObject>& holder : entry.holders)
        if (holder && !holder->parent())
            holder->deleteLater();
    if (entry.onComplete)
        entry.onComplete(result);
}

bool Navigator::pop(const QVariant& result) {
    if (m_stack.isEmpty())
        return false;
    Entry entry = m_stack.takeLast();
    Q_EMIT removePages(1);
    if (!m_stack.isEmpty())
        Q_EMIT routeUncovered(m_stack.last().id);
    afterChange();
    close(std::move(entry), result);
    return true;
}

bool Navigator::complete(int id, const QVariant& result) {
    // A late closer is ignored: with route 4 on top, completing 3 returns false and its result is
    // dropped.
    if (m_stack.isEmpty() || m_stack.last().id != id)
        return false;
    return pop(result);
}

void Navigator::popToRoot() {
    if (m_stack.isEmpty())
        return;
    // Moved out so that callbacks see an empty stack, and a route pushed by one of them is not
    // caught by the loop below. Routes 1, 2, 3 are closed as 3, 2, 1, each with a null result.
    QList<Entry> removed = std::move(m_stack);
    m_stack.clear();
    Q_EMIT removePages(static_cast<int>(removed.size()));
    afterChange();
    while (!removed.isEmpty())
        close(removed.takeLast(), QVariant());
}

void Navigator::afterChange() {
    Q_EMIT depthChanged();
    Q_EMIT stackChanged();
}

} // namespace hlv
