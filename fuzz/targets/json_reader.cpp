// The JSON object decoder and the lenient value readers over any answer text.
#include "FuzzSupport.h"

#include "net/Errors.h"
#include "net/JsonReaders.h"

#include <QJsonArray>

using namespace hlv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    return 0;
}

namespace {

void readAll(const QJsonValue& value) {
    (void)readText(value);
    (void)readOptionalText(value);
    (void)readInt(value, -1);
    (void)jsonTypeName(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    (void)jsonStart(text);
    try {
        const QJsonObject object = decodeJsonObject(text);
        for (auto it = object.begin(); it != object.end(); ++it) {
            readAll(it.value());
            (void)lookup(object, it.key(), it.key().toLower());
        }
        // A decoded object handed in again is returned as it is.
        FUZZ_CHECK(decodeJsonObject(QJsonValue(object)) == object);
    } catch (const FormatError&) {
    }
    try {
        const QJsonValue value = decodeJsonValue(text);
        readAll(value);
        if (value.isArray())
            for (const QJsonValue& element : value.toArray())
                readAll(element);
        (void)decodeJsonObject(value);
    } catch (const FormatError&) {
    }
    return 0;
}
