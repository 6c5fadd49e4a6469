#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration>

class QJSEngine;
class QQmlEngine;

namespace hlv {

// What a mandatory-update gate needs of an updater: whether an update is pending (observed), the
// install request, and leaving the application. Updaters adapt themselves to it in the composition root.
class MandatoryUpdateSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool updatePending() const = 0;
    // The required update's own text (mobile updates carry one); empty when there is none.
    virtual QString message() const { return {}; }
    virtual void requestInstall() = 0;
    virtual void exitApplication() = 0;

Q_SIGNALS:
    void updatePendingChanged();
};

// A layer over every page that, while an update is pending, blocks the whole window with a card offering
// to install or to leave. It is the page alone on a platform it does not serve or without an updater.
class MandatoryUpdateGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Update gates are created by the application")
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QString text READ text NOTIFY activeChanged)

public:
    static inline const QString kDefaultText =
        QStringLiteral("Đã có phiên bản mới. Bạn phải cập nhật để tiếp tục sử dụng ứng dụng. Nếu không cập "
                       "nhật, ứng dụng sẽ thoát.");

    MandatoryUpdateGate(MandatoryUpdateSource* source, bool servesThisPlatform, QObject* parent = nullptr);

    bool active() const { return m_enabled && m_source && m_source->updatePending(); }
    // The update's own text, trimmed, or the default one.
    QString text() const;

    Q_INVOKABLE void install();
    Q_INVOKABLE void exit();

Q_SIGNALS:
    void activeChanged();

private:
    QPointer<MandatoryUpdateSource> m_source;
    bool m_enabled;
};

// The two gates as one barrier for the window: whether either is up. The moment one goes up, every open
// popup of the application's windows closes (but the one kept above the gates, the update window), so
// nothing opened before stays above the gate or takes input.
class UpdateGates : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    UpdateGates(MandatoryUpdateGate* desktop, MandatoryUpdateGate* mobile, QObject* parent = nullptr);
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static UpdateGates* create(QQmlEngine*, QJSEngine*);

    bool active() const;
    // The popup that belongs to the gates and stays open when one goes up.
    Q_INVOKABLE void keepAbove(QObject* popup) { m_keep = popup; }
    // A gate's layer, while shown, keeps the keyboard: whenever the focus goes anywhere but into the layer
    // or the popup kept above it (a closing popup gives it back to the page it came from), `first` takes it.
    Q_INVOKABLE void holdFocus(QQuickItem* layer, QQuickItem* first);

Q_SIGNALS:
    void activeChanged();

private:
    void follow();

    QPointer<MandatoryUpdateGate> m_desktop;
    QPointer<MandatoryUpdateGate> m_mobile;
    QPointer<QObject> m_keep;
    bool m_active = false;
};

} // namespace hlv
