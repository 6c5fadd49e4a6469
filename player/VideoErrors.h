#pragma once

#include <QString>

#include <chrono>
#include <stdexcept>

namespace hlv {

using VideoDuration = std::chrono::microseconds;

// Writes a duration as hours, two-digit minutes and seconds and six digits of microseconds: 20 seconds reads
// "0:00:20.000000", a negative one starts with "-".
QString formatVideoDuration(VideoDuration duration);
// A real number the short way, always with a fraction: 150 reads "150.0", 215.443469... all its digits.
QString formatVideoNumber(double value);

// Every failure of the video engine and its controller. The text form is the message.
class VideoError : public std::runtime_error {
public:
    explicit VideoError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// An operation that the controller's state does not allow (disposed, not ready, engine answer out of line).
class VideoStateError : public VideoError {
public:
    using VideoError::VideoError;
};

// A wait that ran out of time.
class VideoTimeoutError : public VideoError {
public:
    VideoTimeoutError(const QString& message, VideoDuration timeout)
        : VideoError(message), m_timeout(timeout) {}
    VideoDuration timeout() const { return m_timeout; }

private:
    VideoDuration m_timeout;
};

// A bad argument, named. Text form: "Invalid argument (name): problem".
class VideoArgumentError : public VideoError {
public:
    VideoArgumentError(const QString& name, const QString& problem)
        : VideoArgumentError(QStringLiteral("Invalid argument (%1): %2").arg(name, problem), name, problem) {}
    const QString& name() const { return m_name; }
    const QString& problem() const { return m_problem; }

protected:
    VideoArgumentError(const QString& text, const QString& name, const QString& problem)
        : VideoError(text), m_name(name), m_problem(problem) {}

private:
    QString m_name;
    QString m_problem;
};

// A value outside its allowed range. Text form: "RangeError (name): problem".
class VideoRangeError : public VideoArgumentError {
public:
    VideoRangeError(const QString& name, const QString& problem)
        : VideoArgumentError(QStringLiteral("RangeError (%1): %2").arg(name, problem), name, problem) {}
};

// Something this backend cannot do.
class VideoUnsupportedError : public VideoError {
public:
    using VideoError::VideoError;
};

// The engine itself failed: the stream could not be loaded or played, a command was refused.
class VideoEngineError : public VideoError {
public:
    using VideoError::VideoError;
};

} // namespace hlv
