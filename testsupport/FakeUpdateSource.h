#pragma once

#include "shell/MandatoryUpdateGate.h"

namespace hlv::fakes {

// An updater for the mandatory-update gates whose pending flag the test sets; it counts the gate's requests.
class ManualUpdateSource : public MandatoryUpdateSource {
public:
    bool updatePending() const override { return pending; }
    QString message() const override { return text; }
    void requestInstall() override { ++installs; }
    void exitApplication() override { ++exits; }
    void setPending(bool value) {
        pending = value;
        Q_EMIT updatePendingChanged();
    }
    bool pending = false;
    QString text;
    int installs = 0;
    int exits = 0;
};

} // namespace hlv::fakes
