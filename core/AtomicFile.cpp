/*
 * Saves whole files and reads JSON objects back. A write goes to QSaveFile's temporary file and
 * takes the target's place only at commit. A read yields an object or moves the unusable file to
 * another name, so a later save to the same path does not overwrite it.
 */
#include "core/AtomicFile.h"

#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace hlv {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                         QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create ") + folder);

    // Unbuffered, so that a short write shows in write()'s result: a buffered QSaveFile was seen committing
    // a truncated file over the good one when the disk filled up during the final flush.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    file.setPermissions(permissions);
    // A short count and the error result -1 both differ from the size: 4096 written of 5000 ends
    // here. The error text is copied first because cancelWriting() sets its own.
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    // The result is ignored: once committed, the new content is in place and the call succeeds.
    QFile::setPermissions(path, permissions);
    return true;
}

std::optional<QJsonObject> readJsonObjectFile(const QString& path, const QString& component) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        setFileAside(path, component, file.errorString());
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Closed before any setFileAside() call, since Windows refuses to rename an open file.
    file.close();
    if (error.error != QJsonParseError::NoError) {
        setFileAside(path, component, error.errorString());
        return std::nullopt;
    }
    // Valid JSON such as [1] parses without error yet is no object.
    if (!document.isObject()) {
        setFileAside(path, component, QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    return document.object();
}

void setFileAside(const QString& path, const QString& component, const QString& problem) {
    const QString aside = path + QStringLiteral(".corrupt-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::rename() never overwrites, so a second file set aside within the same second stays
    // where it is.
    const bool moved = QFile::rename(path, aside);
    log::line(QStringLiteral("%1: could not read %2 (%3); %4, starting empty")
                  .arg(component, path, problem,
                       moved ? QStringLiteral("set aside") : QStringLiteral("could not set it aside")));
}

} // namespace hlv
