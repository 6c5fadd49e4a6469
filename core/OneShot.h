#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hlv::detail {

// A result that arrives once, from a signal handler or an engine reply, and is awaited by any number of
// coroutines (each gets a copy of the value).
// The waiting coroutine is resumed from the event loop, never from inside the code that settles it, so a
// settling signal handler can safely lead to the destruction of its own sender or connection.
template <typename T> class OneShot : public std::enable_shared_from_this<OneShot<T>> {
public:
    bool settled() const { return m_settled; }

    void resolve(T value) {
        if (m_settled)
            return;
        m_settled = true;
        m_value.emplace(std::move(value));
        wake();
    }

    void fail(std::exception_ptr error) {
        if (m_settled)
            return;
        m_settled = true;
        m_error = std::move(error);
        wake();
    }

    template <typename E> void fail(const E& error) { fail(std::make_exception_ptr(error)); }

    struct Awaiter {
        std::shared_ptr<OneShot> state;
        bool await_ready() const noexcept { return state->m_settled; }
        void await_suspend(std::coroutine_handle<> handle) { state->m_waiters.push_back(handle); }
        T await_resume() {
            if (state->m_error)
                std::rethrow_exception(state->m_error);
            return *state->m_value;
        }
    };
    Awaiter operator co_await() { return Awaiter{this->shared_from_this()}; }

private:
    void wake() {
        for (std::coroutine_handle<> handle : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    bool m_settled = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

struct Nothing {};

} // namespace hlv::detail
