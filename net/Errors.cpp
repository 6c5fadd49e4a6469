/*
 * Builds the Vietnamese messages for failures and reduces exceptions to one text. messageFor picks
 * a sentence by error kind and status, the TransportError constructors store it beside the
 * technical detail, and failureText later gets it back from the exception. The names returned by
 * transportErrorKindName are plain identifiers, separate from those messages.
 */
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
    // Reached only by a value outside the listed kinds. With no default case, a compiler can warn
    // when a new kind has no name here.
    return QStringLiteral("other");
}

namespace {

// The leading space belongs to the part, so a sentence reads well with or without it: 401 gives
// (mã 401 Unauthorized), 500 gives (mã 500), no status gives nothing.
QString statusPart(std::optional<int> status) {
    if (!status)
        return {};
    QString text = QStringLiteral(" (mã %1").arg(*status);
    if (*status == 401)
        text += QStringLiteral(" Unauthorized");
    else if (*status == 403)
        text += QStringLiteral(" Forbidden");
    return text + QLatin1Char(')');
}

} // namespace

QString TransportError::messageFor(TransportErrorKind kind, std::optional<int> status) {
    const QString code = statusPart(status);
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
        return QStringLiteral("Máy chủ không phản hồi%1. Vui lòng kiểm tra kết nối mạng rồi thử lại.")
            .arg(code);
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("Máy chủ ngừng gửi dữ liệu giữa chừng%1. Vui lòng thử lại.").arg(code);
    case TransportErrorKind::connectionError:
        // A status means that an answer had begun, so the text speaks of a connection cut midway;
        // without one it says the server could not be reached.
        return status
                   ? QStringLiteral("Kết nối tới máy chủ bị ngắt giữa chừng%1. Vui lòng thử lại.").arg(code)
                   : QStringLiteral(
                         "Không kết nối được tới máy chủ. Vui lòng kiểm tra kết nối mạng rồi thử lại.");
    case TransportErrorKind::badResponse:
        return status ? QStringLiteral("Máy chủ đang gặp sự cố%1. Vui lòng thử lại sau.").arg(code)
                      : QStringLiteral("Máy chủ trả lời không hợp lệ. Vui lòng thử lại sau.");
    case TransportErrorKind::cancel:
        return QStringLiteral("Yêu cầu đã bị hủy%1.").arg(code);
    case TransportErrorKind::other:
        break;
    }
    return QStringLiteral("Không nhận được dữ liệu từ máy chủ%1. Vui lòng thử lại.").arg(code);
}

TransportError::TransportError(TransportErrorKind kind, QString detail, std::optional<int> status,
                               std::optional<QByteArray> body)
    : TransportError(kind, messageFor(kind, status), std::move(detail), status, std::move(body)) {}

// The base class is built first, so message is read for what() before it is moved into m_message.
// The detail stays out of what().
TransportError::TransportError(TransportErrorKind kind, QString message, QString detail,
                               std::optional<int> status, std::optional<QByteArray> body)
    : std::runtime_error(message.toStdString()),
      m_kind(kind),
      m_message(std::move(message)),
      m_detail(std::move(detail)),
      m_status(status),
      m_body(std::move(body)) {}

QString failureText(const std::exception& error) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&error))
        return service->message();
    if (const auto* format = dynamic_cast<const FormatError*>(&error))
        return format->message();
    if (const auto* transport = dynamic_cast<const TransportError*>(&error))
        return transport->message();
    // Other exceptions offer only what(), read as UTF-8, the encoding that toStdString writes
    // above.
    return QString::fromUtf8(error.what());
}

} // namespace hlv
