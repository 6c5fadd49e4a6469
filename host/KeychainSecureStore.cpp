#include "host/KeychainSecureStore.h"

#include "core/StartupTimeline.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>

namespace hlv::host {

namespace {

// The thread every keychain job of the process runs on. QtKeychain queues its jobs in one executor of its
// own, made on the thread of the first job, so all of them must run on the same thread. When the
// application's event loop ends it is stopped, waiting a moment for a job under way, so that nothing of it
// runs while the process tears down; a job waiting for a prompt nobody answers does not hold up the exit.
QThread& keyringThread() {
    static QThread* const thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("keyring"));
        made->start();
        if (auto* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, made, [made] {
                made->quit();
                made->wait(QDeadlineTimer(1000));
            });
        return made;
    }();
    return *thread;
}

// What a job ended with.
struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Lives on the keyring thread for one job and goes with it; its signal reaches the caller's thread queued,
// and reaches nothing once the caller gave up waiting (Qt drops a connection whose receiver is gone).
class Relay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended(int error, const QString& errorString, const QString& text);
};

// The caller's end: the outcome, once `ended` was emitted on the caller's thread.
class Reply : public QObject {
    Q_OBJECT
public:
    Outcome outcome;
Q_SIGNALS:
    void ended();
};

using Setup = std::function<QKeychain::Job*(const QString& service)>;

using ReplyHandle = std::unique_ptr<Reply>;

// Makes the job with `setup` on the keyring thread and starts it; its outcome reaches the returned reply on
// the caller's thread, unless the reply is gone by then (the caller gave up waiting).
ReplyHandle launch(const QString& service, Setup setup) {
    ReplyHandle reply(new Reply);
    auto* relay = new Relay;
    QObject::connect(relay, &Relay::ended, reply.get(),
                     [target = reply.get()](int error, const QString& errorString, const QString& text) {
                         target->outcome = {QKeychain::Error(error), errorString, text};
                         Q_EMIT target->ended();
                     });
    relay->moveToThread(&keyringThread());
    QMetaObject::invokeMethod(
        relay,
        [relay, service, setup = std::move(setup)] {
            QKeychain::Job* job = setup(service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, relay, [relay](QKeychain::Job* ended) {
                const auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(ended);
                Q_EMIT relay->ended(int(ended->error()), ended->errorString(),
                                    read ? read->textData() : QString());
                relay->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);
    return reply;
}

SecureStoreError failure(const Outcome& outcome, const QString& what) {
    return SecureStoreError(
        QStringLiteral("%1 failed (%2): %3").arg(what).arg(int(outcome.error)).arg(outcome.errorString));
}

// The reply's outcome once it came, or a time-out failure. The reply outlives the wait: the caller holds it.
QCoro::Task<Outcome> outcomeOf(Reply& reply, std::chrono::milliseconds timeout, const char* what) {
    const auto ended = co_await qCoro(&reply, &Reply::ended, timeout);
    if (!ended)
        throw SecureStoreError(QStringLiteral("%1 timed out").arg(QLatin1String(what)));
    co_return reply.outcome;
}

} // namespace

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    timeline::mark(QStringLiteral("keyring: read asked (D-Bus)"));
    const ReplyHandle reply = launch(m_service, [key](const QString& service) {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        return job;
    });
    const Outcome outcome = co_await outcomeOf(*reply, m_timeout, "keychain read");
    timeline::mark(QStringLiteral("keyring: read answered"));
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        throw failure(outcome, QStringLiteral("keychain read"));
    co_return outcome.text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    const ReplyHandle reply = launch(m_service, [key, value](const QString& service) {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(value);
        return job;
    });
    const Outcome outcome = co_await outcomeOf(*reply, m_timeout, "keychain write");
    if (outcome.error != QKeychain::NoError)
        throw failure(outcome, QStringLiteral("keychain write"));
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    const ReplyHandle reply = launch(m_service, [key](const QString& service) {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        return job;
    });
    const Outcome outcome = co_await outcomeOf(*reply, m_timeout, "keychain delete");
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        throw failure(outcome, QStringLiteral("keychain delete"));
}

} // namespace hlv::host

#include "KeychainSecureStore.moc"
