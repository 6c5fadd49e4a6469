#pragma once

#include <QCoroTask>

namespace hlv {

// Asks the service whether the signed-in session is still the valid one for this device. Fails with
// SessionKickedError when it was taken over; every other outcome keeps the session.
class SessionCheck {
public:
    virtual ~SessionCheck() = default;
    virtual QCoro::Task<void> checkSession() = 0;
};

} // namespace hlv
