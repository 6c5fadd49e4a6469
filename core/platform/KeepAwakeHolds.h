#pragma once

#include "core/platform/PlatformComponents.h"

#include <memory>

namespace hlv {

// One keep-awake switch shared by several owners (the player screen while it is open, the video surface
// while the video plays): each owner gets a switch of its own, and the shared one is on while any owner's
// is. An owner's switch that goes away lets go of its hold.
class KeepAwakeHolds : public std::enable_shared_from_this<KeepAwakeHolds> {
public:
    explicit KeepAwakeHolds(std::shared_ptr<KeepScreenAwake> shared) : m_shared(std::move(shared)) {}

    // A new owner's switch, off until it is turned on.
    std::shared_ptr<KeepScreenAwake> owner();
    int held() const { return m_held; }

private:
    class Owner;
    void change(int delta);

    std::shared_ptr<KeepScreenAwake> m_shared;
    int m_held = 0;
};

} // namespace hlv
