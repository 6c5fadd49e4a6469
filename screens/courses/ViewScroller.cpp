/*
 * Scrolls an item by its contentY property, either animated to a named child or at once to a given
 * one. A reveal starts a chain: afterNextFrame waits for a frame, then attempt looks for the child
 * and goes back to waiting while frames remain. Each reveal raises the generation number, and an
 * attempt carrying an older number ends its chain. A running animation is stopped before either
 * path moves the page, since it would go on writing contentY.
 */
#include "screens/courses/ViewScroller.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace hlv {

ViewScroller::~ViewScroller() = default;

void ViewScroller::setFlickable(QQuickItem* flickable) {
    if (m_flickable == flickable)
        return;
    m_flickable = flickable;
    emit flickableChanged();
}

// For a viewport of 400 and content of 1000 the maximum is 600: a top of 500 gives 500 - 60 = 440,
// and a top of 900 gives 840, cut to 600. Content shorter than the viewport gives a maximum of 0,
// which keeps the clamp bounds in order.
double ViewScroller::scrollOffset(double itemTop, double viewportHeight, double contentHeight) {
    const double maximum = std::max(0.0, contentHeight - viewportHeight);
    return std::clamp(itemTop - kAlignment * viewportHeight, 0.0, maximum);
}

void ViewScroller::reveal(const QString& key, int moreFrames) {
    afterNextFrame(++m_generation, key, moreFrames);
}

void ViewScroller::afterNextFrame(quint64 generation, const QString& key, int moreFrames) {
    QQuickWindow* window = m_flickable ? m_flickable->window() : nullptr;
    if (!window) {
        // Without a window there is no frame signal to wait for, so a timer of about one 60 Hz
        // frame stands in.
        QTimer::singleShot(16, this,
                           [this, generation, key, moreFrames] { attempt(generation, key, moreFrames); });
        return;
    }
    // One frame, then the attempt; the connection dies with this object (the page).
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, connection, generation, key, moreFrames] {
            // Disconnecting makes this a single shot. The signal can come from the render thread,
            // and the queued connection brings the call to this object's thread, where items may
            // be used.
            disconnect(*connection);
            attempt(generation, key, moreFrames);
        },
        Qt::QueuedConnection);
    // An idle window may draw no frame by itself, so one is requested.
    window->update();
}

void ViewScroller::ensureVisible(QQuickItem* item) {
    if (!item || !m_flickable)
        return;
    auto* content = m_flickable->property("contentItem").value<QQuickItem*>();
    const double top = item->mapToItem(content ? content : m_flickable.data(), QPointF(0, 0)).y();
    const double bottom = top + item->height();
    const double viewport = m_flickable->height();
    const double y = m_flickable->property("contentY").toDouble();
    // With y = 100 and a viewport of 400, an item from 450 to 550 gives min(450, 150) = 150, which
    // just shows its bottom. For an item taller than the viewport the minimum picks its top.
    double target = y;
    if (top < y)
        target = top;
    else if (bottom > y + viewport)
        target = std::min(top, bottom - viewport);
    if (target == y)
        return;
    if (m_animation)
        m_animation->stop();
    const double maximum = std::max(0.0, m_flickable->property("contentHeight").toDouble() - viewport);
    m_flickable->setProperty("contentY", std::clamp(target, 0.0, maximum));
}

QQuickItem* ViewScroller::findItem(const QString& key) const {
    if (!m_flickable)
        return nullptr;
    // The search is depth first and includes the flickable itself; the first visible match wins,
    // and a hidden match does not end the search.
    std::function<QQuickItem*(QQuickItem*)> visit = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == key && item->isVisible())
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = visit(child))
                return found;
        return nullptr;
    };
    return visit(m_flickable);
}

void ViewScroller::attempt(quint64 generation, const QString& key, int moreFrames) {
    if (generation != m_generation || !m_flickable)
        return;
    QQuickItem* item = findItem(key);
    if (!item) {
        // Starting with 4 more frames allows five attempts in all, after which the request ends
        // silently.
        if (moreFrames > 0)
            afterNextFrame(generation, key, moreFrames - 1);
        return;
    }
    auto* content = m_flickable->property("contentItem").value<QQuickItem*>();
    const double top = item->mapToItem(content ? content : m_flickable.data(), QPointF(0, 0)).y();
    const double offset =
        scrollOffset(top, m_flickable->height(), m_flickable->property("contentHeight").toDouble());
    if (m_animation)
        m_animation->stop();
    // No start value is set, so the animation begins at the current contentY. It deletes itself
    // when stopped, and the QPointer then becomes null.
    auto* animation = new QPropertyAnimation(m_flickable, "contentY", this);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    animation->setEasingCurve(curve);
    animation->setDuration(kDurationMs);
    animation->setEndValue(offset);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    emit scrollStarted(key, offset);
}

} // namespace hlv
