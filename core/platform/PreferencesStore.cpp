/*
 * Builds the messages of the two preference errors; each names the key but leaves the stored value
 * out.
 */
#include "core/platform/PreferencesStore.h"

namespace hlv {

PreferenceTypeError::PreferenceTypeError(const QString& key)
    : std::runtime_error(
          QStringLiteral("preference %1 holds a value of another type").arg(key).toStdString()) {}

PreferenceWriteError::PreferenceWriteError(const QString& key)
    : std::runtime_error(QStringLiteral("could not store preference %1").arg(key).toStdString()) {}

} // namespace hlv
