#include "net/Errors.h"

namespace hlv {

QString SessionKickedError::defaultMessage() {
    return QStringLiteral("Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");
}

QString transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case TransportErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case TransportErrorKind::cancel:
        return QStringLiteral("cancel");
    case TransportErrorKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

namespace {
std::string describe(TransportErrorKind kind, const QString& message, std::optional<int> status) {
    QString text = QStringLiteral("TransportError [%1]").arg(transportErrorKindName(kind));
    if (status)
        text += QStringLiteral(" status %1").arg(*status);
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return text.toStdString();
}
} // namespace

TransportError::TransportError(TransportErrorKind kind, QString message, std::optional<int> status,
                               std::optional<QByteArray> body)
    : std::runtime_error(describe(kind, message, status)),
      m_kind(kind),
      m_message(std::move(message)),
      m_status(status),
      m_body(std::move(body)) {}

QString failureText(const std::exception& error) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&error))
        return service->message();
    if (const auto* format = dynamic_cast<const FormatError*>(&error))
        return format->message();
    return QString::fromUtf8(error.what());
}

} // namespace hlv
