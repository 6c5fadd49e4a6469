#include "shell/PageFocus.h"

#include <QQuickWindow>

namespace hlv {

void PageFocus::setPages(QQuickItem* pages) {
    if (pages == m_pages)
        return;
    disconnect(m_windowConnection);
    m_pages = pages;
    if (pages) {
        m_windowConnection = connect(pages, &QQuickItem::windowChanged, this, &PageFocus::follow);
        follow(pages->window());
    } else {
        follow(nullptr);
    }
    Q_EMIT pagesChanged();
}

void PageFocus::follow(QQuickWindow* window) {
    disconnect(m_focusConnection);
    // Once the change that moved the focus is over: a closing popup hands the focus on at its end.
    if (window)
        m_focusConnection = connect(window, &QQuickWindow::activeFocusItemChanged, this, &PageFocus::recover,
                                    Qt::QueuedConnection);
}

void PageFocus::recover() {
    QQuickWindow* window = m_pages ? m_pages->window() : nullptr;
    if (!window || !m_pages->isVisible())
        return;
    // Lost: on nothing, or on the stack or one of the items that hold it (the window's root, the content
    // item an application window lays its pages in).
    const QQuickItem* focused = window->activeFocusItem();
    if (focused && focused != m_pages && !focused->isAncestorOf(m_pages))
        return;
    if (auto* page = m_pages->property("currentItem").value<QQuickItem*>())
        page->forceActiveFocus(Qt::OtherFocusReason);
}

} // namespace hlv
