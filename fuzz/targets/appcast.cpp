// The appcast feed, the version comparison of its items and the signature check of a package.
#include "FuzzSupport.h"

#include "core/platform/PlatformComponents.h"
#include "update/Appcast.h"

using namespace hlv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    try {
        // A malformed feed may only be refused with AppcastError. Any other exception leaves the
        // function and stops the run.
        const QList<AppcastItem> items = parseAppcast(input);
        for (const AppcastItem& item : items) {
            (void)item.toMap();
            (void)isNewerThanInstalled(item, {QStringLiteral("1.2.0"), QStringLiteral("12")});
            (void)isNewerThanInstalled(item, {item.shortVersionString, QString()});
            (void)verifyEd25519(input, item.edSignature,
                                QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="));
        }
        // An item with no os counts as runnable everywhere, so the result may have an empty os or
        // exactly "linux".
        if (const std::optional<AppcastItem> newest = newestRunnable(items, QStringLiteral("linux")))
            FUZZ_CHECK(newest->os.isEmpty() || newest->os == u"linux");
    } catch (const AppcastError&) {
    }

    // Version texts: the order is antisymmetric and every text equals itself.
    const auto [first, rest] = fuzz::split(input);
    // Each text is cut to 64 bytes before decoding, which bounds the cost of a comparison. Input
    // "1.2", NUL, "1.10" gives a = "1.2" and b = "1.10"; without a NUL, b is empty.
    const QString a = QString::fromUtf8(first.left(64));
    const QString b = QString::fromUtf8(rest.left(64));
    const int ab = compareVersions(a, b);
    const int ba = compareVersions(b, a);
    // Only signs matter, not magnitudes. With ab = 1, ba = -1 passes, while ba = 1 fails the first
    // half and ba = 0 the second.
    FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    FUZZ_CHECK(compareVersions(a, a) == 0);
    (void)verifyEd25519(first, QString::fromLatin1(rest), QString::fromLatin1(first));
    return 0;
}
