#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <optional>

namespace hlv {

// The signed-in user with both identities: the API's user id and the web session established for it.
// Immutable: a change makes a new record.
struct UserSession {
    Q_GADGET
    QML_VALUE_TYPE(userSession)
    Q_PROPERTY(QString idUser MEMBER idUser CONSTANT)
    Q_PROPERTY(QString userName MEMBER userName CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString messengerGroupUrl READ messengerGroupUrlText CONSTANT)
    Q_PROPERTY(QString zaloGroupUrl READ zaloGroupUrlText CONSTANT)

public:
    QString idUser;
    QString userName;
    QString name;
    std::optional<QString> idCookie;
    std::optional<QString> tokenLogin;
    std::optional<QString> phpSessionId;
    std::optional<QString> messengerGroupUrl;
    std::optional<QString> zaloGroupUrl;

    bool hasCookieTokens() const;

    // The stored form: one JSON object with the eight keys in a fixed order, absent fields as null.
    QString toJson() const;
    // Nothing for anything but a JSON object with a non-empty user id.
    static std::optional<UserSession> fromJson(const QString& text);

    QString messengerGroupUrlText() const { return messengerGroupUrl.value_or(QString()); }
    QString zaloGroupUrlText() const { return zaloGroupUrl.value_or(QString()); }

    bool operator==(const UserSession&) const = default;
};

} // namespace hlv

Q_DECLARE_METATYPE(hlv::UserSession)
