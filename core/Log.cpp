/*
 * Masks registered secrets and writes log lines to stderr and an optional file. line() passes its
 * text to Qt's logging, which calls handler() once installed; messages from Qt itself arrive there
 * too. All state sits in one Sink guarded by its mutex.
 */
#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

#include <cstdio>

namespace hlv::log {

namespace {

Q_LOGGING_CATEGORY(hlvLog, "hlv")

struct Sink {
    QMutex mutex;
    QFile file;
    qint64 maxBytes = 0;
    QSet<QString> secrets;
    bool installed = false;
};

Sink& sink() {
    static Sink s;
    return s;
}

QString redacted(QString text, const QSet<QString>& secrets) {
    for (const QString& secret : secrets)
        text.replace(secret, QStringLiteral("***"));
    return text;
}

// The caller holds the mutex. The check follows the write, so with maxBytes 1000 a 990-byte file
// takes a 50-byte line whole and rotates at 1040. Zero or less turns rotation off.
void rotateIfNeeded(Sink& s) {
    if (!s.file.isOpen() || s.maxBytes <= 0 || s.file.size() < s.maxBytes)
        return;
    const QString path = s.file.fileName();
    s.file.close();
    // QFile::rename() fails if the target exists, so the older backup goes first.
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    s.file.setFileName(path);
    if (s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    const QByteArray bytes = redacted(message, s.secrets).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    if (s.file.isOpen()) {
        s.file.write(bytes);
        s.file.flush();
        rotateIfNeeded(s);
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void line(const QString& text) {
    QString masked;
    {
        // Masked here as well, because Qt's default handler would print the text as given. The
        // lock must end before qCInfo: handler() takes the same non-recursive mutex on this
        // thread.
        Sink& s = sink();
        QMutexLocker lock(&s.mutex);
        masked = redacted(text, s.secrets);
    }
    qCInfo(hlvLog).noquote() << masked;
}

void failure(const QString& text, const std::exception& error) {
    line(text + QString::fromUtf8(error.what()));
}

void installConsoleOnly() {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    if (!s.installed) {
        qInstallMessageHandler(handler);
        s.installed = true;
    }
}

void install(const QString& filePath, qint64 maxBytes) {
    // Must precede the lock below, as it locks the mutex itself.
    installConsoleOnly();
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    s.file.close();
    s.file.setFileName(filePath);
    s.maxBytes = maxBytes;
    if (s.file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A file already at the cap from an earlier run rotates at once.
        rotateIfNeeded(s);
    }
}

void registerSecret(const QString& secret) {
    if (secret.size() < 4)
        return;
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    s.secrets.insert(secret);
}

// Secrets form a set without counts: one call undoes any number of registrations.
void forgetSecret(const QString& secret) {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    s.secrets.remove(secret);
}

} // namespace hlv::log
