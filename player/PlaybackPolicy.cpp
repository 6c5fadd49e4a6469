/*
 * Decides whether a seek may go ahead and sorts failure texts into the cases a session reacts to.
 * The seek decision rests on the limits given at construction plus the history the caller passes
 * in, so the policy keeps no count itself. The text classifiers search a lower-cased copy of the
 * text for known fragments, in English and Vietnamese. PlaybackSession describes an error first
 * and classifies the described text, so the wording of describeError() and the fragment lists have
 * to stay in step.
 */
#include "player/PlaybackPolicy.h"

#include "core/MediaEngine.h"

#include <QRegularExpression>
#include <QStringList>

namespace hlv {

namespace {

// The search is case-sensitive, so callers lower-case the text and the fragments must be written
// in lower case. An empty list gives false.
bool containsAny(const QString& text, const QStringList& fragments) {
    for (const QString& fragment : fragments)
        if (text.contains(fragment))
            return true;
    return false;
}

} // namespace

SeekDenyReason PlaybackPolicy::decideSeek(std::optional<PlaybackInstant> lastSeek, PlaybackInstant request,
                                          int seekCount) const {
    // The cap is tested first, so a seek that is both over the cap and too early is reported as
    // atCap, which PlaybackSession needs to switch seeking off. With a cap of 3, counts 0 to 2
    // pass and 3 is refused.
    if (seekCount >= m_maxSeekCount)
        return SeekDenyReason::atCap;
    // Without an earlier seek there is no wait. With an interval of 2000 ms, a gap of 1999 ms is
    // refused and one of 2000 ms passes.
    if (lastSeek && request - *lastSeek < m_minSeekInterval)
        return SeekDenyReason::tooSoon;
    return SeekDenyReason::none;
}

QString PlaybackPolicy::describeError(const QString& text) {
    const QString lower = text.toLower();
    // The replacement text keeps "403" and "đăng nhập", so needsRelogin() still recognises it
    // after the original text is gone.
    if (containsAny(lower, {QStringLiteral("403"), QStringLiteral("forbidden"),
                            QStringLiteral("permission to access")}))
        return QStringLiteral(
            "Không có quyền phát video (403). Phiên đăng nhập có thể hết hạn — đăng nhập lại hoặc thử "
            "lại.");
    if (containsAny(lower,
                    {QStringLiteral("missingpluginexception"), QStringLiteral("no implementation found")}))
        return QStringLiteral(
            "Trình phát video chưa được hỗ trợ trên nền tảng này. Hãy cài đặt trình phát đa phương "
            "tiện (libmpv) rồi cài đặt lại ứng dụng.");
    static const QRegularExpression exception(QStringLiteral(R"(^Exception:\s*)"));
    static const QRegularExpression badState(QStringLiteral(R"(^Bad state:\s*)"));
    QString result = text;
    // Both patterns are anchored at the start, so the order counts: "Exception: Bad state: x"
    // becomes "x", while "Bad state: Exception: x" becomes "Exception: x".
    result.remove(exception);
    result.remove(badState);
    return result;
}

bool PlaybackPolicy::isSessionKicked(const QString& text) {
    static const QStringList fragments{QStringLiteral("sessionkicked"),
                                       QStringLiteral("session_kicked"),
                                       QStringLiteral("session kicked"),
                                       QStringLiteral("lén lút"),
                                       QStringLiteral("phiên khác"),
                                       QStringLiteral("đăng nhập ở phiên khác"),
                                       QStringLiteral("đăng nhập trên thiết bị khác"),
                                       QStringLiteral("login trên thiết bị khác"),
                                       QStringLiteral("bị login trên thiết bị khác")};
    return containsAny(text.toLower(), fragments) || text.contains(QStringLiteral("SESSION_KICKED"));
}

bool PlaybackPolicy::needsRelogin(const QString& text) {
    static const QStringList fragments{QStringLiteral("security"),
                                       QStringLiteral("/security"),
                                       QStringLiteral("đăng nhập"),
                                       QStringLiteral("dang-nhap"),
                                       QStringLiteral("phpsessid"),
                                       QStringLiteral("session"),
                                       QStringLiteral("token-video-one failed"),
                                       QStringLiteral("hai tài khoản"),
                                       QStringLiteral("two account"),
                                       QStringLiteral("403"),
                                       QStringLiteral("forbidden"),
                                       QStringLiteral("permission to access"),
                                       QStringLiteral("không có quyền")};
    // The kicked test is needed beside the list: a text with just "phiên khác" matches none of the
    // fragments above. A match here makes PlaybackSession give up retrying.
    return isSessionKicked(text) || containsAny(text.toLower(), fragments);
}

bool PlaybackPolicy::isUnsupportedEngine(const QString& text) {
    const QString lower = text.toLower();
    if (containsAny(lower,
                    {QStringLiteral("missingpluginexception"), QStringLiteral("no implementation found"),
                     QStringLiteral("not available on this platform"), QStringLiteral("unsupported")}))
        return true;
    // Both parts are required, since "not initialized" alone could come from something other than
    // the engine. The name is lower-cased to match the lowered text.
    return lower.contains(QString::fromLatin1(kMediaEngineName).toLower()) &&
           lower.contains(QStringLiteral("not initialized"));
}

} // namespace hlv
