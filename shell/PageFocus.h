#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration>

namespace hlv {

// Keeps the keyboard on the window's pages: when the focus falls to the window itself (a popup closed after
// the control that opened it went away, or one that never had the focus closed), the page on top of
// `pages` (a stack with a `currentItem`) takes it back, so its keys work again.
class PageFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* pages READ pages WRITE setPages NOTIFY pagesChanged)

public:
    using QObject::QObject;

    QQuickItem* pages() const { return m_pages; }
    void setPages(QQuickItem* pages);

Q_SIGNALS:
    void pagesChanged();

private:
    void follow(QQuickWindow* window);
    void recover();

    QPointer<QQuickItem> m_pages;
    QMetaObject::Connection m_windowConnection;
    QMetaObject::Connection m_focusConnection;
};

} // namespace hlv
