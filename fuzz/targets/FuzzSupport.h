#pragma once

// Shared by the fuzz targets: quiet logging and the input as the texts the readers take.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace hlv::fuzz {

// The log is not under test: drop every message, so that the runs are not slowed by writing them.
inline void quietLog() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input as UTF-8 text (invalid sequences become replacement characters, as for a network answer).
inline QString text(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Splits the input at the first NUL byte: the part before it and the rest (empty when there is none).
inline std::pair<QByteArray, QByteArray> split(const QByteArray& input) {
    const qsizetype at = input.indexOf('\0');
    if (at < 0)
        return {input, {}};
    return {input.left(at), input.mid(at + 1)};
}

} // namespace hlv::fuzz

// A finding that is not a crash by itself (a broken invariant) stops the run like one.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            qFatal("fuzz check failed: %s (%s:%d)", #condition, __FILE__, __LINE__);                         \
        }                                                                                                    \
    } while (false)
