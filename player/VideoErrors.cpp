/*
 * Writes durations and real numbers as text that does not depend on the locale; both functions
 * work on their argument alone.
 */
#include "player/VideoErrors.h"

#include <charconv>
#include <cmath>

namespace hlv {

QString formatVideoDuration(VideoDuration duration) {
    qint64 us = duration.count();
    const bool negative = us < 0;
    // The magnitude of the most negative count does not fit; it is one microsecond off, which no real
    // duration reaches.
    if (negative)
        us = us == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -us;
    // Integer division drops the smaller parts, and only the hours have no upper limit:
    // 3'725'000'004 gives 1, 2, 5 and 4, which reads "1:02:05.000004".
    const qint64 hours = us / 3'600'000'000LL;
    const qint64 minutes = us / 60'000'000LL % 60;
    const qint64 seconds = us / 1'000'000LL % 60;
    const qint64 micros = us % 1'000'000LL;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

QString formatVideoNumber(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buffer[64];
    // Gives the shortest digits that read back as the same double, with no terminating zero, so
    // the length comes from result.ptr. 150 arrives as "150" and gains ".0" below; 1e+20 has an
    // exponent and stays as it is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace hlv
