/*
 * Installs a downloaded update package in the way that suits how the running copy was set up. The
 * kind found by `locate` steers both `accepts`, which filters the feed's items, and `install`,
 * which runs apt-get through pkexec, swaps the program folder, or hands the file to an opener.
 * External programs run as child processes awaited through `finishes`, whose answer says only
 * whether they ended in time, so their exit is judged separately. Failures leave as
 * InstallFailure, and the one for a missing or refused authorization also names the package so
 * that the caller keeps it.
 */
#include "update/DesktopUpdateInstaller.h"

#include "core/Log.h"
#include "core/platform/PlatformComponents.h"

#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <stdio.h>
#endif

namespace hlv {

namespace {

// pkexec's exit statuses when it could not ask for a password or the student refused.
constexpr int kAuthorizationRefused = 126;
constexpr int kNoAuthorizationAgent = 127;

// Runs a started process to its end within `timeout` (negative: no limit). A process still running then is
// killed and reaped. Whether it ended in time.
QCoro::Task<bool> finishes(QProcess& process, std::chrono::milliseconds timeout) {
    if (process.state() == QProcess::Starting)
        co_await qCoro(process).waitForStarted(std::chrono::milliseconds(30000));
    // A program that could not be started also lands here and yields true, so callers must still
    // check the result with `ranAndSucceeded`.
    if (process.state() == QProcess::NotRunning)
        co_return true;
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (finished)
        co_return true;
    // The second wait, of at most 5 seconds, collects the killed process before the caller goes on
    // to destroy it.
    process.kill();
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(5000));
    co_return false;
}

bool ranAndSucceeded(const QProcess& process) {
    // The error test is needed because a process that never started still reports a normal exit
    // with code 0.
    return process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// Looks for the marker file beside the program, then one folder up, and keeps the program's path
// relative to the marked folder. With the marker in /opt/app, /opt/app/bin/run gives the folder
// /opt/app and the program "bin/run". The marker is tested before the /usr/ prefix, so a marked
// copy under /usr/ still counts as self-contained.
DesktopUpdateInstaller::Copy DesktopUpdateInstaller::locate(const QString& programPath) {
    const QFileInfo program(programPath);
    const QDir folder = program.absoluteDir();
    const QString marker = QString::fromLatin1(kMarkerFile);
    if (folder.exists(marker))
        return {Kind::selfContained, folder.absolutePath(), program.fileName()};
    QDir parent = folder;
    if (parent.cdUp() && parent.exists(marker))
        return {Kind::selfContained, parent.absolutePath(), folder.dirName() + u'/' + program.fileName()};
    // The canonical path resolves symbolic links, so a link elsewhere that points into /usr/
    // matches; for a file that does not exist it is empty and the kind becomes `other`.
    if (program.canonicalFilePath().startsWith(QStringLiteral("/usr/")))
        return {Kind::debianPackage, {}, {}};
    return {Kind::other, {}, {}};
}

DesktopUpdateInstaller::DesktopUpdateInstaller(Copy copy, std::shared_ptr<UrlOpener> opener, Options options)
    : m_copy(std::move(copy)), m_opener(std::move(opener)), m_options(options) {}

// AppcastUpdater applies this before it picks the newest item, so a newer release in the wrong
// package format cannot hide an older one that fits. A copy of kind `other` takes any format
// because `install` merely opens the file.
bool DesktopUpdateInstaller::accepts(const AppcastItem& item) const {
    switch (m_copy.kind) {
    case Kind::debianPackage:
        return packageKindOf(item) == PackageKind::debian;
    case Kind::selfContained:
        return packageKindOf(item) == PackageKind::archive;
    case Kind::other:
        return true;
    }
    return false;
}

QCoro::Task<UpdateInstaller::Outcome> DesktopUpdateInstaller::install(QString packagePath, AppcastItem item) {
    Q_UNUSED(item)
    switch (m_copy.kind) {
    case Kind::debianPackage:
        co_return co_await installDebian(packagePath);
    case Kind::selfContained:
        co_return co_await replaceSelfContained(m_copy, packagePath, m_options);
    case Kind::other:
        break;
    }
    const std::shared_ptr<UrlOpener> opener = m_opener;
    if (!opener || !opener->openUrl(QUrl::fromLocalFile(packagePath)))
        throw InstallFailure(installMessages::noOpener,
                             QStringLiteral("no program could open the update package ") + packagePath);
    // This outcome makes the caller leave the file on disk, since the opened program may read it
    // after this returns.
    co_return Outcome::handedOver;
}

QCoro::Task<UpdateInstaller::Outcome> DesktopUpdateInstaller::installDebian(QString packagePath) {
    // An argument list, never a shell line; the path is absolute, so apt-get takes it as a file.
    QProcess process;
    process.setProgram(QStringLiteral("pkexec"));
    process.setArguments({QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
                          QFileInfo(packagePath).absoluteFilePath()});
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // With an empty standard input, a question from the package manager reads end of file instead
    // of waiting for an answer nobody can type.
    process.setStandardInputFile(QProcess::nullDevice());
    log::line(QStringLiteral("DesktopUpdateInstaller: installing the Debian package through pkexec apt-get"));
    process.start();
    // The password prompt waits for the student, and the package manager for its work: no time limit.
    co_await finishes(process, std::chrono::milliseconds(-1));
    // Exit codes 126 and 127 count only after a normal exit; a crash falls through to the package
    // manager failure below.
    const bool noPrompt =
        process.error() == QProcess::FailedToStart ||
        (process.exitStatus() == QProcess::NormalExit &&
         (process.exitCode() == kAuthorizationRefused || process.exitCode() == kNoAuthorizationAgent));
    // The last argument must stay exactly the path received: the caller compares it with its own
    // path to decide whether the package is kept.
    if (noPrompt)
        throw InstallFailure(installMessages::installByHand + packagePath,
                             QStringLiteral("pkexec could not ask for or was refused the administrator's "
                                            "authorization (exit status %1); the package is kept")
                                 .arg(process.exitCode()),
                             packagePath);
    if (!ranAndSucceeded(process))
        throw InstallFailure(installMessages::packageManager,
                             QStringLiteral("apt-get failed (exit status %1, %2)")
                                 .arg(process.exitCode())
                                 .arg(process.exitStatus() == QProcess::NormalExit
                                          ? QStringLiteral("exited")
                                          : QStringLiteral("crashed")));
    co_return Outcome::restartNeeded;
}

QCoro::Task<UpdateInstaller::Outcome>
DesktopUpdateInstaller::replaceSelfContained(Copy copy, QString packagePath, Options options) {
    const QString folder = QDir(copy.folder).absolutePath();
    // The parent folder must be writable because the staging folder is created there and the swap
    // renames entries in it.
    if (!QFileInfo(QFileInfo(folder).absolutePath()).isWritable())
        throw InstallFailure(installMessages::notWritable,
                             QStringLiteral("the folder around the running copy cannot be written: ") +
                                 folder);

    // Unpack next to the running copy; the staging folder goes whenever this ends without the exchange.
    const QString staging = folder + QStringLiteral(".update");
    // Declared before `tar`, so it is destroyed after it and the folder is not removed while the
    // process object still exists.
    struct RemoveStaging {
        QString path;
        ~RemoveStaging() { QDir(path).removeRecursively(); }
    } removeStaging{staging};
    // `mkpath` also succeeds on an existing folder, so leftovers of an interrupted install would
    // otherwise mix with the new files.
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        throw InstallFailure(installMessages::save,
                             QStringLiteral("the unpack folder cannot be made: ") + staging);

    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    // Stripping one component drops the archive's top folder: "app-2.0/bin/run" is unpacked as
    // "bin/run" in the staging folder.
    tar.setArguments({QStringLiteral("-xzf"), packagePath, QStringLiteral("-C"), staging,
                      QStringLiteral("--no-same-owner"), QStringLiteral("--strip-components=1")});
    tar.setStandardInputFile(QProcess::nullDevice());
    tar.start();
    const bool inTime = co_await finishes(tar, options.unpackTimeout);
    if (!inTime)
        throw InstallFailure(
            installMessages::unpack,
            QStringLiteral("unpacking took longer than %1 ms; stopped").arg(options.unpackTimeout.count()));
    if (!ranAndSucceeded(tar))
        throw InstallFailure(
            installMessages::unpack,
            QStringLiteral("tar failed (exit status %1): %2")
                .arg(tar.exitCode())
                .arg(QString::fromLocal8Bit(tar.readAllStandardError()).trimmed().left(300)));
    const QDir unpacked(staging);
    // The marker must be present for `locate` to recognise the new copy as self-contained next
    // time, and the program must sit at the same relative path as before. An empty `copy.program`
    // skips the second test.
    if (!unpacked.exists(QString::fromLatin1(kMarkerFile)) ||
        (!copy.program.isEmpty() && !QFileInfo(unpacked.filePath(copy.program)).isFile()))
        throw InstallFailure(
            installMessages::unpack,
            QStringLiteral("the update package does not hold a complete self-contained copy"));

#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(folder);
    // The exchange is a single atomic step, so the program folder's path always leads to a whole
    // copy, old or new, and a failure leaves the old one in place.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
        throw InstallFailure(installMessages::replace,
                             QStringLiteral("the running copy could not be replaced: ") +
                                 QString::fromLocal8Bit(strerror(errno)));
        // `staging` now holds the old copy, which RemoveStaging deletes.
#else
    const QString old = folder + QStringLiteral(".old");
    // A leftover ".old" folder would make the rename below fail.
    QDir(old).removeRecursively();
    if (!QDir().rename(folder, old))
        throw InstallFailure(installMessages::replace,
                             QStringLiteral("the running copy could not be moved aside"));
    if (!QDir().rename(staging, folder)) {
        // Puts the old copy back under its own name, as the first rename has already left that
        // path empty.
        QDir().rename(old, folder);
        throw InstallFailure(installMessages::replace,
                             QStringLiteral("the new copy could not be moved in place"));
    }
    // The old copy is deleted only once the new one is in place; the staging path no longer exists
    // by then, so RemoveStaging has nothing to delete.
    QDir(old).removeRecursively();
#endif
    co_return Outcome::restartNeeded;
}

} // namespace hlv
