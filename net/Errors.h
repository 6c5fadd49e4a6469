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

// The HTTP transport's own failure: its kind, a short Vietnamese message for the user (its text form), the
// technical detail for the log and, when a response arrived, that response's status and body. The message
// names a status it carries ("mã 503"), with the reason phrase for 401 and 403, and never the detail.
class TransportError : public std::runtime_error {
public:
    TransportError(TransportErrorKind kind, QString detail, std::optional<int> status = std::nullopt,
                   std::optional<QByteArray> body = std::nullopt);
    // With a message of the caller's choice in place of the kind's usual one.
    TransportError(TransportErrorKind kind, QString message, QString detail, std::optional<int> status,
                   std::optional<QByteArray> body = std::nullopt);

    TransportErrorKind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const QString& detail() const { return m_detail; }
    std::optional<int> status() const { return m_status; }
    const std::optional<QByteArray>& body() const { return m_body; }

    // The usual message of a kind, with the status when there is one.
    static QString messageFor(TransportErrorKind kind, std::optional<int> status);

private:
    TransportErrorKind m_kind;
    QString m_message;
    QString m_detail;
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

// The text form of any failure: the message of the service errors and of transport failures, the
// description of the others.
QString failureText(const std::exception& error);

} // namespace hlv
