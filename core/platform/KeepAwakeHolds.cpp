/*
 * Counts how many owners hold the screen awake and passes only the changes between none and some
 * to the shared switch.
 */
#include "core/platform/KeepAwakeHolds.h"

namespace hlv {

class KeepAwakeHolds::Owner : public KeepScreenAwake {
public:
    explicit Owner(std::shared_ptr<KeepAwakeHolds> holds) : m_holds(std::move(holds)) {}
    ~Owner() override {
        if (m_holding)
            m_holds->change(-1);
    }
    void setEnabled(bool enabled) override {
        // Without this test a repeated call would count one owner twice.
        if (enabled == m_holding)
            return;
        m_holding = enabled;
        m_holds->change(enabled ? 1 : -1);
    }

private:
    std::shared_ptr<KeepAwakeHolds> m_holds;
    bool m_holding = false;
};

std::shared_ptr<KeepScreenAwake> KeepAwakeHolds::owner() {
    // Each switch keeps the counter alive, which must itself be owned by a shared_ptr.
    return std::make_shared<Owner>(shared_from_this());
}

void KeepAwakeHolds::change(int delta) {
    const bool before = m_held > 0;
    m_held += delta;
    const bool after = m_held > 0;
    // Counts going 0, 1, 2, 1, 0 switch on once and off once.
    if (before != after && m_shared)
        m_shared->setEnabled(after);
}

} // namespace hlv
