#pragma once

#include <QList>
#include <QObject>

class QQuickWindow;

namespace hlv {

// The popups (dialogs, drawers, menus) a window shows: a popup lives in the window's overlay, apart from the
// page that declared it, so the pages ask here whether one is up. Tool tips are not counted: they take no
// input and come and go with the pointer.
namespace popups {

// The popups of `window` that are open or opening.
QList<QObject*> open(const QQuickWindow* window);
bool anyOpen(const QQuickWindow* window);
// Closes every open popup of `window` but `keep`; the number closed.
int closeAll(QQuickWindow* window, const QObject* keep = nullptr);

} // namespace popups
} // namespace hlv
