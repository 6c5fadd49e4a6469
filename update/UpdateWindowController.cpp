/*
 * Holds what the update window shows and passes the student's choice to the coroutine that waits
 * for it. ask() and askAgain() wait on a one-shot, which answer() resolves; the show methods
 * switch between progress, failure and message. The views follow from the same few fields, so each
 * switch clears those of the view it leaves before changed() is emitted.
 */
#include "update/UpdateWindowController.h"

namespace hlv {

QCoro::Task<UpdatePrompt::Choice> UpdateWindowController::ask(AppcastItem item) {
    // A second question while one is open gets the same answer.
    if (!m_pending || m_pending->settled()) {
        m_pending = std::make_shared<detail::OneShot<Choice>>();
        m_version = item.shortVersionString.isEmpty() ? item.version : item.shortVersionString;
        m_notes = item.description;
        m_visible = true;
        m_installing = false;
        m_progress = -1;
        m_failure.clear();
        m_message.clear();
        Q_EMIT changed();
    }
    // A local reference keeps the awaited one-shot alive when a later question replaces m_pending.
    const std::shared_ptr<detail::OneShot<Choice>> pending = m_pending;
    co_return co_await *pending;
}

QCoro::Task<UpdatePrompt::Choice> UpdateWindowController::askAgain() {
    // Outside the failure view no button could answer, so the caller gets `closed` at once.
    if (!m_visible || m_failure.isEmpty())
        co_return Choice::closed;
    if (!m_pending || m_pending->settled())
        m_pending = std::make_shared<detail::OneShot<Choice>>();
    const std::shared_ptr<detail::OneShot<Choice>> pending = m_pending;
    co_return co_await *pending;
}

void UpdateWindowController::answer(Choice choice) {
    if (m_installing)
        return;
    const bool failed = !m_failure.isEmpty();
    if (!m_pending || m_pending->settled()) {
        // Nobody waits for an answer (a message, or a window left open): only closing is left.
        if (choice != Choice::install)
            close();
        return;
    }
    // From the failure view, anything but "Thử lại" closes the window and leaves the update pending.
    if (failed && choice != Choice::install)
        choice = Choice::closed;
    if (choice == Choice::install) {
        m_installing = true;
        m_progress = -1;
        m_failure.clear();
    } else {
        m_visible = false;
    }
    Q_EMIT changed();
    // Resolving comes last, on a local copy: the resumed caller may change the view or ask again.
    const std::shared_ptr<detail::OneShot<Choice>> pending = m_pending;
    pending->resolve(choice);
}

void UpdateWindowController::showProgress(qint64 received, qint64 total) {
    // 50 of 200 gives 0.25, 250 of 200 is held at 1, and a total of 0 or -1 gives -1.
    m_progress = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : -1;
    Q_EMIT changed();
}

void UpdateWindowController::showFailure(QString message) {
    m_installing = false;
    m_visible = true;
    m_message.clear();
    m_failure = message.isEmpty() ? installMessages::generic : std::move(message);
    Q_EMIT changed();
}

void UpdateWindowController::showMessage(QString message) {
    // A message takes the place of an open offer, so whoever waits for that offer is released with
    // `closed`.
    if (m_pending && !m_pending->settled())
        m_pending->resolve(Choice::closed);
    m_installing = false;
    m_failure.clear();
    m_message = std::move(message);
    m_visible = true;
    Q_EMIT changed();
}

void UpdateWindowController::close() {
    m_visible = false;
    m_installing = false;
    Q_EMIT changed();
}

} // namespace hlv
