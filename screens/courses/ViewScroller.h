#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration>

class QPropertyAnimation;

namespace hlv {

// Brings a view of a scrolling page into sight: after the next frame it looks for the visible item with the
// given key (object name) under `flickable`, waits further frames while it does not exist yet, and then
// scrolls so that the item's top edge ends 15 % down the visible height (within the scroll range), animated
// over 280 ms with an ease-out cubic curve. A later request replaces one still waiting; nothing happens
// once the page is gone.
class ViewScroller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)

public:
    static constexpr double kAlignment = 0.15;
    static constexpr int kDurationMs = 280;

    using QObject::QObject;
    ~ViewScroller() override;

    QQuickItem* flickable() const { return m_flickable; }
    void setFlickable(QQuickItem* flickable);

    // Where the page scrolls to show an item whose top is `itemTop` in the content.
    static double scrollOffset(double itemTop, double viewportHeight, double contentHeight);

    Q_INVOKABLE void reveal(const QString& key, int moreFrames);
    // Scrolls just enough to show an item that is (partly) out of view, at once; for keyboard focus.
    Q_INVOKABLE void ensureVisible(QQuickItem* item);

signals:
    void flickableChanged();
    // The item was found and the scroll started (tests and the page's own bookkeeping).
    void scrollStarted(const QString& key, double offset);

private:
    void afterNextFrame(quint64 generation, const QString& key, int moreFrames);
    void attempt(quint64 generation, const QString& key, int moreFrames);
    QQuickItem* findItem(const QString& key) const;

    QPointer<QQuickItem> m_flickable;
    QPointer<QPropertyAnimation> m_animation;
    quint64 m_generation = 0;
};

} // namespace hlv
