#pragma once

#include "core/OneShot.h"
#include "update/AppcastUpdater.h"

#include <QObject>

namespace hlv {

// The state behind the update window of a foreground check: what it shows and the student's answer. Its
// views: the offer ("Để sau", "Cài đặt"), the install in progress (no buttons work, Escape does nothing),
// the failure view after any failed install (the reason; "Đóng" and "Thử lại" both work), and a message
// with "Đóng" alone (no update, or the check failed).
class UpdateWindowController : public QObject, public UpdatePrompt {
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(bool installing READ isInstalling NOTIFY changed)
    // 0..1 while the size is known, -1 while it is not.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    using QObject::QObject;

    QCoro::Task<Choice> ask(AppcastItem item) override;
    QCoro::Task<Choice> askAgain() override;
    void showProgress(qint64 received, qint64 total) override;
    void showFailure(QString message) override;
    void showMessage(QString message) override;
    void close() override;

    // "Cài đặt", and "Thử lại" in the failure view.
    Q_INVOKABLE void install() { answer(Choice::install); }
    Q_INVOKABLE void later() { answer(Choice::later); }
    // Closing the window without a choice ("Đóng", Escape).
    Q_INVOKABLE void dismiss() { answer(Choice::dismissed); }

    bool isVisible() const { return m_visible; }
    QString version() const { return m_version; }
    QString releaseNotes() const { return m_notes; }
    bool isInstalling() const { return m_installing; }
    double progress() const { return m_progress; }
    QString failure() const { return m_failure; }
    QString message() const { return m_message; }

Q_SIGNALS:
    void changed();

private:
    void answer(Choice choice);

    std::shared_ptr<detail::OneShot<Choice>> m_pending;
    bool m_visible = false;
    bool m_installing = false;
    QString m_version;
    QString m_notes;
    double m_progress = -1;
    QString m_failure;
    QString m_message;
};

} // namespace hlv
