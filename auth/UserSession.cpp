/*
 * Turns a session record into one line of JSON text and back. Writing fills a fixed template,
 * reading takes the parsed object apart field by field, and both sides use the same eight keys. An
 * optional field that is absent is written as null and read back as absent, while an empty text is
 * written as "" and stays distinct from it.
 */
#include "auth/UserSession.h"

#include "net/JsonReaders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hlv {

namespace {

// A JSON string literal for the text (escaped as the JSON writer does).
QString quoted(const QString& text) {
    // Wrapping the text in a one-element array leaves the escaping to the JSON writer; dropping
    // the first and last byte removes the brackets, so ["a"] becomes "a".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString valueOrNull(const std::optional<QString>& text) {
    return text ? quoted(*text) : QStringLiteral("null");
}

std::optional<QString> optionalField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key and an explicit null both mean absent; an empty string passes this test and
    // gives a set value.
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return readText(value);
}

} // namespace

bool UserSession::hasCookieTokens() const {
    return idCookie && !idCookie->isEmpty() && tokenLogin && !tokenLogin->isEmpty();
}

// All eight texts go into one multi-argument arg call, which replaces the markers in a single
// pass, so a name containing "%1" is kept as typed. Chained calls would substitute into it.
QString UserSession::toJson() const {
    // Written by hand to keep the keys in this order.
    return QStringLiteral(
               R"({"idUser":%1,"userName":%2,"name":%3,"idCookie":%4,"tokenLogin":%5,"phpSessionId":%6,)"
               R"("messengerGroupUrl":%7,"zaloGroupUrl":%8})")
        .arg(quoted(idUser), quoted(userName), quoted(name), valueOrNull(idCookie), valueOrNull(tokenLogin),
             valueOrNull(phpSessionId), valueOrNull(messengerGroupUrl), valueOrNull(zaloGroupUrl));
}

std::optional<UserSession> UserSession::fromJson(const QString& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    UserSession session;
    session.idUser = readText(o.value(QLatin1String("idUser")));
    session.userName = readText(o.value(QLatin1String("userName")));
    session.name = readText(o.value(QLatin1String("name")));
    session.idCookie = optionalField(o, "idCookie");
    session.tokenLogin = optionalField(o, "tokenLogin");
    session.phpSessionId = optionalField(o, "phpSessionId");
    session.messengerGroupUrl = optionalField(o, "messengerGroupUrl");
    session.zaloGroupUrl = optionalField(o, "zaloGroupUrl");
    if (session.idUser.isEmpty())
        return std::nullopt;
    return session;
}

} // namespace hlv
