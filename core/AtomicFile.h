#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace hlv {

// Replaces the file at `path` with `bytes` atomically: readers see the old content or the new, never a
// mix, and a failed write (full disk, size limit) leaves the old file untouched. Creates missing parent
// folders. The file gets `permissions`. On failure returns false and, when given, fills `error`.
bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                         QString* error = nullptr);

} // namespace hlv
