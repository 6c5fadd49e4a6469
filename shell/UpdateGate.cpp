/*
 * Opens a gate while its source has a pending mandatory update on a served platform, and passes
 * install and exit requests back only while active() holds, which also guards the unchecked use of
 * m_source.
 */
#include "shell/UpdateGate.h"

namespace hlv {

UpdateGate::UpdateGate(MandatoryUpdateSource* source, bool servesThisPlatform, QObject* parent)
    : QObject(parent), m_source(source), m_enabled(servesThisPlatform) {
    if (source && servesThisPlatform)
        connect(source, &MandatoryUpdateSource::updatePendingChanged, this, &UpdateGate::activeChanged);
}

QString UpdateGate::text() const {
    // Text of whitespace alone, such as "  \n ", trims to nothing and so gives the default.
    const QString own = m_source ? m_source->message().trimmed() : QString();
    return own.isEmpty() ? kDefaultText : own;
}

void UpdateGate::install() {
    if (active())
        m_source->requestInstall();
}

void UpdateGate::exit() {
    if (active())
        m_source->exitApplication();
}

} // namespace hlv
