// The saved session (the preferences' JSON text) and the session check's answer.
#include "FuzzSupport.h"

#include "auth/AuthRepository.h"
#include "auth/UserSession.h"

using namespace hlv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    if (const std::optional<UserSession> session = UserSession::fromJson(text)) {
        FUZZ_CHECK(!session->idUser.isEmpty());
        (void)session->hasCookieTokens();
        // What is saved reads back as the same session.
        FUZZ_CHECK(UserSession::fromJson(session->toJson()) == session);
    }
    (void)sessionVerdict(text);
    return 0;
}
