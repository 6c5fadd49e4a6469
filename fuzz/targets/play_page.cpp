// The play-token answer, the play page (refusals, stream token, file id) and the report answers.
#include "FuzzSupport.h"

#include "net/Errors.h"
#include "player/StreamResolver.h"

#include <QRegularExpression>

using namespace hlv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the status the answer came with.
    const int statuses[] = {200, 302, 403, 409, 500};
    // The divisor must match the number of statuses. A first byte of 7 gives 7 % 5 = 2, so status
    // 403. Empty input has no byte to read and becomes a 200 with an empty body.
    const int status = size > 0 ? statuses[data[0] % 5] : 200;
    const QString body = size > 0 ? fuzz::text(data + 1, size - 1) : QString();

    // An accepted token has at least 8 characters and no space or '<', so a piece of prose or HTML
    // is not taken for one.
    if (const std::optional<QString> token = stream::parseTokenOne(status, body))
        FUZZ_CHECK(token->size() >= 8 && !token->contains(u' ') && !token->contains(u'<'));
    // These two exceptions are the expected refusals; any other type ends the run.
    try {
        stream::checkPlayPage(status, body);
    } catch (const WebSessionError&) {
    } catch (const SessionKickedError&) {
    }
    // Static, so the pattern is compiled once and not for every input.
    static const QRegularExpression hex32(QStringLiteral("^[a-fA-F0-9]{32}$"));
    if (const std::optional<QString> token = stream::findStreamToken(body))
        FUZZ_CHECK(hex32.match(*token).hasMatch());
    if (const std::optional<QString> id = stream::findStreamFileId(body)) {
        // The stream address is built with a fixed token of 32 'a' characters, so this step needs
        // only a file id in the body, not a token as well.
        FUZZ_CHECK(!id->isEmpty());
        (void)stream::streamUrl(QStringLiteral("https://www.zizer.example/"), QString(32, u'a'), *id);
    }
    (void)stream::viewTimeShowsTakeover(status, body);
    (void)stream::refererFor(QStringLiteral("https://www.zizer.example"), body.left(200));
    return 0;
}
