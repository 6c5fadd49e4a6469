// The session check's answer, read on its own so it can be exercised without the network.
#include "auth/AuthRepository.h"

#include "net/JsonReaders.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace hlv {

// Malformed JSON, an array or a missing "valid" gives nothing, which keeps "no answer" apart from
// a refusal.
std::optional<bool> sessionVerdict(const QString& body) {
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8());
    if (!document.isObject() || !document.object().contains(QLatin1String("valid")))
        return std::nullopt;
    const QJsonValue valid = document.object().value(QLatin1String("valid"));
    if (valid.isBool())
        return valid.toBool();
    // Among whole numbers only 1 means true, so 0 and 2 are both false.
    if (valid.isDouble())
        return readInt(valid, 0) == 1;
    // Text is stricter: " TRUE " gives true and "0" gives false, but "2" or "yes" gives nothing.
    if (valid.isString()) {
        const QString text = valid.toString().trimmed();
        if (text == u"1" || text.compare(u"true", Qt::CaseInsensitive) == 0)
            return true;
        if (text == u"0" || text.compare(u"false", Qt::CaseInsensitive) == 0)
            return false;
    }
    return std::nullopt;
}

} // namespace hlv
