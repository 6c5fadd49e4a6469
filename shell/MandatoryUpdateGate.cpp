/*
 * Holds the application behind a required update and keeps popups and keyboard focus from staying
 * in front of it. A gate computes its state from its source on every call and relays the source's
 * signal; UpdateGates joins two gates and remembers the last joined value in m_active, so that
 * only a flip is acted on. Keeping the focus is separate: holdFocus has to be called for the layer
 * that wants it.
 */
#include "shell/MandatoryUpdateGate.h"

#include "shell/WindowPopups.h"

#include <QGuiApplication>
#include <QQuickWindow>

namespace hlv {

MandatoryUpdateGate::MandatoryUpdateGate(MandatoryUpdateSource* source, bool servesThisPlatform,
                                         QObject* parent)
    : QObject(parent), m_source(source), m_enabled(servesThisPlatform) {
    if (source && servesThisPlatform)
        connect(source, &MandatoryUpdateSource::updatePendingChanged, this,
                &MandatoryUpdateGate::activeChanged);
}

QString MandatoryUpdateGate::text() const {
    const QString own = m_source ? m_source->message().trimmed() : QString();
    return own.isEmpty() ? kDefaultText : own;
}

void MandatoryUpdateGate::install() {
    // active() is false once the source is gone, so it also guards the dereference.
    if (active())
        m_source->requestInstall();
}

void MandatoryUpdateGate::exit() {
    if (active())
        m_source->exitApplication();
}

UpdateGates::UpdateGates(MandatoryUpdateGate* desktop, MandatoryUpdateGate* mobile, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_mobile(mobile) {
    for (MandatoryUpdateGate* gate : {desktop, mobile})
        if (gate)
            connect(gate, &MandatoryUpdateGate::activeChanged, this, &UpdateGates::follow);
    // A gate already up at construction is recorded silently; follow() reacts to later flips only.
    m_active = active();
}

bool UpdateGates::active() const {
    return (m_desktop && m_desktop->active()) || (m_mobile && m_mobile->active());
}

void UpdateGates::follow() {
    const bool now = active();
    // With one gate up, the second going up leaves the joined value true, so popups are not closed
    // again.
    if (now == m_active)
        return;
    m_active = now;
    // The bindings run first: what hides under a gate (the pages, popups bound to a state) is hidden, and
    // what is left open by a call closes here.
    Q_EMIT activeChanged();
    if (!now)
        return;
    const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows)
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            popups::closeAll(quick, m_keep);
}

void UpdateGates::holdFocus(QQuickItem* layer, QQuickItem* first) {
    QQuickWindow* window = layer ? layer->window() : nullptr;
    if (!window || !first)
        return;
    const QPointer<QQuickItem> gate = layer;
    const QPointer<QQuickItem> target = first;
    auto retake = [this, gate, target] {
        if (!gate || !target || !gate->isVisible() || !gate->window())
            return;
        const QQuickItem* focused = gate->window()->activeFocusItem();
        // Focus moving within the layer is left alone. This also ends the cycle, since
        // forceActiveFocus below triggers the same signal: with `first` inside the layer, the next
        // run stops here.
        if (focused && (focused == gate || gate->isAncestorOf(focused)))
            return;
        if (m_keep && m_keep->property("visible").toBool())
            return;
        target->forceActiveFocus(Qt::OtherFocusReason);
    };
    // Once the change that moved the focus is over (a popup's closing finishes after its transition).
    connect(window, &QQuickWindow::activeFocusItemChanged, layer, retake, Qt::QueuedConnection);
    // The signal reports later changes only, so the focus as it stands now is checked directly.
    retake();
}

} // namespace hlv
