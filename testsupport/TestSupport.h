/*
 * Lets a plain test function wait for a coroutine. A driver coroutine awaits the task, stores its
 * result or exception in the caller's locals and ends the caller's event loop, after which runTask
 * returns or rethrows.
 */
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <exception>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

namespace hlv::testsupport_detail {

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                        QEventLoop& loop) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    // Set before quitting, because quit has no effect on a loop that is not running yet.
    done = true;
    loop.quit();
}

inline QCoro::Task<void> drive(QCoro::Task<void>& task, std::exception_ptr& error, bool& done,
                               QEventLoop& loop) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace hlv::testsupport_detail

// Runs a task to completion on a local event loop and returns its result or rethrows its failure
// (tests only; production code never blocks).
template <typename T> T runTask(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = hlv::testsupport_detail::drive(task, result, error, done, loop);
    // The driver starts at once and may finish before this point; entering the loop then would
    // wait forever.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    // With no error stored, the result has been filled in.
    return std::move(*result);
}

inline void runTask(QCoro::Task<void>&& task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = hlv::testsupport_detail::drive(task, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// Prints QStrings readably in assertion messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// GoogleTest finds PrintTo through the argument's namespace, so it must stand in QString's own.
QT_END_NAMESPACE
