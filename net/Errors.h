#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace hlv {

// A failure with one user-facing message. Its text form is the message.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A service operation failed; the message is meant for the user and shown unchanged.
class ApiError : public ServiceError {
public:
    using ServiceError::ServiceError;
};

// The signed-in session is no longer valid on this device.
class SessionKickedError : public ServiceError {
public:
    using ServiceError::ServiceError;
    static QString defaultMessage();
};

// A step on the web site failed (form sign-in, session bridge, warm-up, play token, play page).
class WebSessionError : public ServiceError {
public:
    using ServiceError::ServiceError;
};

enum class TransportErrorKind {
    connectionTimeout,
    receiveTimeout,
    connectionError,
    badResponse,
    cancel,
    other
};

QString transportErrorKindName(TransportErrorKind kind);

// The HTTP transport's own failure: its kind, an optional message and, when a response arrived, its status
// and body.
class TransportError : public std::runtime_error {
public:
    TransportError(TransportErrorKind kind, QString message, std::optional<int> status = std::nullopt,
                   std::optional<QByteArray> body = std::nullopt);

    TransportErrorKind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    std::optional<int> status() const { return m_status; }
    const std::optional<QByteArray>& body() const { return m_body; }

private:
    TransportErrorKind m_kind;
    QString m_message;
    std::optional<int> m_status;
    std::optional<QByteArray> m_body;
};

// A response could not be read as the expected format.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The text form of any failure: the message of the service errors, the description of the others.
QString failureText(const std::exception& error);

} // namespace hlv
