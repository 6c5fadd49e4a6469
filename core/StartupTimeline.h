#pragma once

#include <QString>

// The moments of the program's start, for the startup benchmark (host/bench/StartupBench.cpp), which prints
// them as a timeline. Only while HLV_ZIZER_STARTUP_PROBE is set (the benchmark sets it): each moment is then
// written at once to stdout as "probe mark <ns> <what>", in CLOCK_MONOTONIC nanoseconds, the clock the
// benchmark reads too. Otherwise a mark costs one test of a flag. Never give a mark a secret or a value read
// from outside: the texts name steps, not data.
namespace hlv::timeline {

bool enabled();
void mark(const QString& what);

// Marks `what` + " begins" now and `what` + " done" when it goes out of scope.
class Span {
public:
    explicit Span(QString what);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    QString m_what;
};

} // namespace hlv::timeline
