/*
 * Reads, writes and deletes secrets in the system keychain as coroutines. Each operation creates
 * one QtKeychain job, starts it and waits for its finished signal within the store's timeout, then
 * turns the job's error into a result or a SecureStoreError. The job's lifetime is tied to the
 * coroutine's frame, except after a timeout, when the job outlives it.
 */
#include "host/KeychainSecureStore.h"

#include "core/StartupTimeline.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace hlv::host {

namespace {

// Owns a job until it finishes. A job that times out is left to delete itself when it ends.
template <typename JobType> struct JobHandle {
    explicit JobHandle(const QString& service) : job(new JobType(service)) {
        // Automatic deletion is off because the error and text are read from the job after it has
        // finished.
        job->setAutoDelete(false);
        // Without a usable keychain the job must fail instead of storing the secret in plain text.
        job->setInsecureFallback(false);
    }
    ~JobHandle() {
        if (!job)
            return;
        // A finished job is deleted from the event loop, since this may run while its signal is
        // still being delivered. An unfinished one is still in use, so it gets its automatic
        // deletion back.
        if (finished)
            job->deleteLater();
        else
            job->setAutoDelete(true);
    }
    JobType* job;
    bool finished = false;
};

// Takes references, so the caller must await it at once, keeping the handle and text alive.
// Returning normally means only that the job ended; the caller still has to check its error.
template <typename JobType>
QCoro::Task<void> run(JobHandle<JobType>& handle, std::chrono::milliseconds timeout, const QString& what) {
    handle.job->start();
    // The result is empty when the timeout passes first. Then finished stays false, which tells
    // the handle to let the job go.
    const auto done =
        co_await qCoro(static_cast<QKeychain::Job*>(handle.job), &QKeychain::Job::finished, timeout);
    if (!done)
        throw SecureStoreError(QStringLiteral("%1 timed out").arg(what));
    handle.finished = true;
}

// Builds the exception without throwing it, so the throw stays visible at the call.
SecureStoreError failure(const QKeychain::Job& job, const QString& what) {
    return SecureStoreError(
        QStringLiteral("%1 failed (%2): %3").arg(what).arg(int(job.error())).arg(job.errorString()));
}

} // namespace

// The key is taken by value, so the coroutine owns it across the suspension.
QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    JobHandle<QKeychain::ReadPasswordJob> handle(m_service);
    handle.job->setKey(key);
    timeline::mark(QStringLiteral("keyring: read asked (D-Bus)"));
    co_await run(handle, m_timeout, QStringLiteral("keychain read"));
    timeline::mark(QStringLiteral("keyring: read answered"));
    // A missing entry is a normal answer, kept apart from a keychain that failed.
    if (handle.job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (handle.job->error() != QKeychain::NoError)
        throw failure(*handle.job, QStringLiteral("keychain read"));
    co_return handle.job->textData();
}

// A timeout does not prove that nothing was stored, because the job is left running.
QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    JobHandle<QKeychain::WritePasswordJob> handle(m_service);
    handle.job->setKey(key);
    handle.job->setTextData(value);
    co_await run(handle, m_timeout, QStringLiteral("keychain write"));
    if (handle.job->error() != QKeychain::NoError)
        throw failure(*handle.job, QStringLiteral("keychain write"));
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    JobHandle<QKeychain::DeletePasswordJob> handle(m_service);
    handle.job->setKey(key);
    co_await run(handle, m_timeout, QStringLiteral("keychain delete"));
    const auto error = handle.job->error();
    // An entry that is already gone counts as removed, so removing twice is not an error.
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw failure(*handle.job, QStringLiteral("keychain delete"));
}

} // namespace hlv::host
