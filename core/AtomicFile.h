#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace hlv {

// Replaces the file at `path` with `bytes` atomically: readers see the old content or the new, never a
// mix, and a failed write (full disk, size limit) leaves the old file untouched. Creates missing parent
// folders. The file gets `permissions`. On failure returns false and, when given, fills `error`.
bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner,
                         QString* error = nullptr);

// Reads a file that holds one JSON object. Nothing when the file does not exist. A file that cannot be read
// or does not hold a JSON object is set aside (see setFileAside) and gives nothing too.
std::optional<QJsonObject> readJsonObjectFile(const QString& path, const QString& component);

// Renames an unreadable file to "<path>.corrupt-<UTC timestamp>", keeping it for inspection, and logs it as
// "<component>: could not read <path> (<problem>); set aside, starting empty".
void setFileAside(const QString& path, const QString& component, const QString& problem);

} // namespace hlv
