#include "shell/WindowPopups.h"

#include <QMetaObject>
#include <QQuickWindow>

#include <algorithm>

namespace hlv::popups {

namespace {
bool isOpenPopup(const QObject* object) {
    // The popup classes are not public API; their names and their `visible` property are.
    return object->inherits("QQuickPopup") && !object->inherits("QQuickToolTip") &&
           object->property("visible").toBool();
}
} // namespace

QList<QObject*> open(const QQuickWindow* window) {
    QList<QObject*> found;
    if (!window)
        return found;
    // Every popup is a QObject descendant of the window: of the page or component that declared it, or of
    // the window's content item.
    const QList<QObject*> objects = window->findChildren<QObject*>();
    for (QObject* object : objects)
        if (isOpenPopup(object))
            found.append(object);
    return found;
}

bool anyOpen(const QQuickWindow* window) {
    if (!window)
        return false;
    const QList<QObject*> objects = window->findChildren<QObject*>();
    return std::any_of(objects.cbegin(), objects.cend(), isOpenPopup);
}

int closeAll(QQuickWindow* window, const QObject* keep) {
    int closed = 0;
    for (QObject* popup : open(window)) {
        if (popup == keep)
            continue;
        QMetaObject::invokeMethod(popup, "close");
        ++closed;
    }
    return closed;
}

} // namespace hlv::popups
