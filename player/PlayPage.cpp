// The texts of the stream resolution: play-token answers, play pages and report answers.
#include "player/StreamResolver.h"

#include "net/Errors.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>

namespace hlv {

namespace {

const QString kPage403 =
    QStringLiteral("Không có quyền mở trang phát video (403). Token/phiên có thể đã hết hạn — "
                   "thử lại hoặc đăng nhập lại.");
const QString kKickedOtherDevice =
    QStringLiteral("Tài khoản đã đăng nhập trên thiết bị khác. Đăng nhập lại trên máy này để tiếp tục xem.");
const QString kKickedLogin =
    QStringLiteral("Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");
const QString kMobileBlocked = QStringLiteral(
    "Máy chủ chặn phát trên luồng mobile (Mobile Mode website). Cần device binding native hoặc xem "
    "trên PC / tài khoản được cấp Mobile Mode.");
const QString kSecurity = QStringLiteral("Play page redirected to security");

// The first group-1 capture of the first pattern that matches.
std::optional<QString> firstCapture(const QString& text,
                                    std::initializer_list<const QRegularExpression*> patterns) {
    // Pattern order is priority: each pattern searches the whole text before the next is tried, so
    // a late match of the first beats an early match of the second. Empty captures are skipped.
    for (const QRegularExpression* pattern : patterns) {
        QRegularExpressionMatchIterator it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const QString captured = it.next().captured(1);
            if (!captured.isEmpty())
                return captured;
        }
    }
    return std::nullopt;
}

} // namespace

namespace stream {

QString siteBase(const QString& webBaseUrl) {
    QString base = webBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Gives the token from a play-token answer, or nullopt when the answer holds none; it never
// throws.
std::optional<QString> parseTokenOne(int status, const QString& body) {
    QString text = body.trimmed();
    if (status == 302 || text == QStringLiteral("0"))
        return std::nullopt;
    // The size check stops a lone quote from counting as both the opening and the closing one. The
    // second trim drops blanks that were inside the quotes.
    if (text.size() >= 2 && ((text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) ||
                             (text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))))) {
        text = text.mid(1, text.size() - 2).trimmed();
    }
    // Markup or a sentence is no token. The length is taken after unquoting, so a quoted
    // seven-character text is refused although it arrived with nine.
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char(' ')) || text.size() < 8)
        return std::nullopt;
    return text;
}

// Returns quietly for a page that may be parsed, otherwise throws for the first condition met.
// Only the English phrases ignore case; the Vietnamese ones must match exactly.
void checkPlayPage(int status, const QString& body) {
    const QString lower = body.toLower();
    if (status == 403 || lower.contains(QStringLiteral("permission to access")) ||
        lower.contains(QStringLiteral("403 forbidden")))
        throw WebSessionError(kPage403);
    // Kept apart from the second phrase because it also picks the message, and wins when both
    // occur.
    const bool otherDevice = body.contains(QStringLiteral("đăng nhập trên thiết bị khác"));
    if (otherDevice || body.contains(QStringLiteral("lén lút dùng tài khoản")))
        throw SessionKickedError(otherDevice ? kKickedOtherDevice : kKickedLogin);
    if (body.contains(QStringLiteral("mobile đang được phát triển")))
        throw WebSessionError(kMobileBlocked);
    // A longer page may merely mention this path, so it counts only in a body under 500
    // characters.
    if (body.contains(QStringLiteral("/security")) && body.size() < 500)
        throw WebSessionError(kSecurity);
}

// Goes from the strictest pattern to the loosest, so a token in a full playlist address is
// preferred to one elsewhere in the page.
std::optional<QString> findStreamToken(const QString& page) {
    static const QRegularExpression withPlaylist(
        QStringLiteral(R"(/khoa-hoc/stream/([a-fA-F0-9]{32})/[^"\s>]+\.m3u8)"));
    static const QRegularExpression underStream(QStringLiteral(R"(/khoa-hoc/stream/([a-fA-F0-9]{32})/)"));
    static const QRegularExpression anywhere(QStringLiteral(R"(stream/([a-fA-F0-9]{32})/)"));
    return firstCapture(page, {&withPlaylist, &underStream, &anywhere});
}

// The id comes back without its playlist suffix, which streamUrl() adds again: ".../lesson_1.m3u8"
// gives "lesson_1".
std::optional<QString> findStreamFileId(const QString& page) {
    static const QRegularExpression playlist(
        QStringLiteral(R"(/khoa-hoc/stream/[a-fA-F0-9]{32}/([^"\s>]+\.m3u8))"));
    static const QRegularExpression folder(
        QStringLiteral(R"(/khoa-hoc/stream/[a-fA-F0-9]{32}/([a-zA-Z0-9_-]+))"));
    static const QRegularExpression suffix(QStringLiteral(R"(\.m3u8$)"));
    if (std::optional<QString> file = firstCapture(page, {&playlist})) {
        QString id = *file;
        id.remove(suffix);
        if (!id.isEmpty())
            return id;
    }
    // Without a playlist address, takes the segment after the token up to the first character
    // outside letters, digits, "_" and "-".
    return firstCapture(page, {&folder});
}

// HMAC-SHA256 as 64 lowercase hex digits. Field order and newlines are part of the signed text;
// the separators keep "1", "23" distinct from "12", "3". The key is the UTF-8 bytes of the string,
// not a decoded form.
QString playPageSignature(const QString& deviceKey, const QString& userId, const QString& courseId,
                          const QString& videoId, const QString& tokenOne) {
    const QString message =
        QStringList{QStringLiteral("v1"), userId, courseId, videoId, tokenOne}.join(QLatin1Char('\n'));
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message.toUtf8(), deviceKey.toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

QString streamUrl(const QString& webBaseUrl, const QString& tokenTwo, const QString& idVideoPlay) {
    QString url = siteBase(webBaseUrl) + QStringLiteral("/khoa-hoc/stream/") + tokenTwo + QLatin1Char('/') +
                  idVideoPlay;
    // Accepts ids with or without the suffix, so it is not doubled.
    if (!idVideoPlay.endsWith(QStringLiteral(".m3u8")))
        url += QStringLiteral(".m3u8");
    return url;
}

QString refererFor(const QString& webBaseUrl, const QString& address) {
    if (address.isEmpty())
        return siteBase(webBaseUrl) + QLatin1Char('/');
    // A relative address is joined as it is, so it must bring its own leading slash.
    if (!address.startsWith(QStringLiteral("http")))
        return siteBase(webBaseUrl) + address;
    return address;
}

QString kickedMessage() {
    return kKickedLogin;
}

// An absent status never equals 409, so then the text alone decides.
bool viewTimeShowsTakeover(std::optional<int> status, const QString& text) {
    return status == 409 || text.contains(QStringLiteral("SESSION_KICKED"));
}

} // namespace stream

} // namespace hlv
