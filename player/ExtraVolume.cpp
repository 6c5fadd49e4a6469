/*
 * Turns a slider volume and a multiplier into libmpv's volume, and keeps track of who accepted the
 * extra-volume warning. The volume path checks its input before it touches the engine, then writes
 * the ceiling, reads it back, writes the volume and reads that back, so a value the engine did not
 * take surfaces as an exception. The warning store shares no state with it: it looks in memory
 * first, then in the preferences, and logs standard exceptions from there instead of passing them
 * on.
 */
#include "player/ExtraVolume.h"

#include "core/Log.h"
#include "core/platform/PreferencesStore.h"
#include "player/VideoErrors.h"

#include <cmath>

namespace hlv {

namespace {

constexpr double kTolerance = 0.001;

// NaN compares false with both bounds, so it needs the finite test to be refused.
void checkVolume(double volume) {
    if (!std::isfinite(volume) || volume < 0.0 || volume > 100.0)
        throw VideoRangeError(QStringLiteral("volume"), QStringLiteral("Must be between 0.0 and 100.0."));
}

double parseReadBack(const QString& name, const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw VideoStateError(QStringLiteral("libmpv returned invalid %1 value: \"%2\".").arg(name, text));
    return value;
}

} // namespace

QString extraVolumeMultiplierText(double multiplier) {
    QString text = formatVideoNumber(multiplier);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

// The engine is held by reference across suspensions, so it must outlive the task.
QCoro::Task<void> applyVolume(VolumeEngine& engine, bool extraVolume, double volume, double multiplier) {
    if (!std::isfinite(multiplier) || multiplier <= 0.0)
        throw VideoArgumentError(QStringLiteral("multiplier"),
                                 QStringLiteral("Must be a positive, finite number."));
    checkVolume(volume);

    double gain = volume / 100.0;
    if (extraVolume)
        gain *= multiplier;
    // libmpv's volume is cubic, which the cube root cancels: volume 50 with multiplier 10 is a
    // gain of 5 and a target of about 171. Gains of 0 and 1 skip the root to give exactly 0 and
    // 100.
    const double target = gain == 0.0 ? 0.0 : gain == 1.0 ? 100.0 : 100.0 * std::cbrt(gain);
    if (target > kMpvVolumeMaxLimit)
        throw VideoRangeError(QStringLiteral("multiplier"),
                              QStringLiteral("Must not exceed %1× because mpv volume-max is %2.")
                                  .arg(kMpvVolumeMaxLimit, 0, 'f', 0)
                                  .arg(formatVideoNumber(kMpvVolumeMaxLimit)));
    // The ceiling follows the multiplier whether or not extra volume is on, so that switching never has to
    // lower it under a playing volume.
    const double ceiling = std::max(150.0, std::ceil(100.0 * std::cbrt(multiplier)));

    const QString volumeMax = QStringLiteral("volume-max");
    const QString ceilingText = QString::number(ceiling, 'f', 0);
    // The ceiling goes first, since a target above the old one would not fit under it. Multiplier
    // 10 gives 216; multiplier 2 would give 126 and stays at 150.
    co_await engine.setVolumeProperty(volumeMax, ceilingText);
    const QString ceilingRead = co_await engine.volumeProperty(volumeMax);
    const double appliedCeiling = parseReadBack(volumeMax, ceilingRead);
    if (target > appliedCeiling + kTolerance)
        throw VideoStateError(QStringLiteral("libmpv volume-max %1 is below target %2.")
                                  .arg(formatVideoNumber(appliedCeiling), formatVideoNumber(target)));

    const QString volumeName = QStringLiteral("volume");
    // 17 significant digits carry a double through text unchanged.
    const QString targetText = QString::number(target, 'g', 17);
    co_await engine.setVolumeProperty(volumeName, targetText);
    const QString volumeRead = co_await engine.volumeProperty(volumeName);
    const double applied = parseReadBack(volumeName, volumeRead);
    if (std::abs(applied - target) > kTolerance)
        throw VideoStateError(QStringLiteral("libmpv applied volume %1 instead of %2.")
                                  .arg(formatVideoNumber(applied), formatVideoNumber(target)));
}

// Lookups use trimmed ids, so the ids passed in here must already be trimmed.
ExtraVolumeWarningStore::ExtraVolumeWarningStore(std::shared_ptr<PreferencesStore> preferences,
                                                 QSet<QString> seenThisRun)
    : m_preferences(std::move(preferences)), m_seen(std::move(seenThisRun)) {}

bool ExtraVolumeWarningStore::needsWarning(const QString& userId) const {
    const QString id = userId.trimmed();
    if (id.isEmpty())
        return true;
    if (m_seen.contains(id))
        return false;
    try {
        const auto stored = m_preferences->getStringList(kPreferencesKey);
        return !stored || !stored->contains(id);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("ExtraVolumeWarningStore: could not read the accepted warnings: "),
                     error);
        return true;
    }
}

bool ExtraVolumeWarningStore::markSeen(const QString& userId) {
    const QString id = userId.trimmed();
    if (id.isEmpty())
        return false;
    // Kept in memory before the write, so a failed write still silences the warning for this run.
    m_seen.insert(id);
    try {
        QStringList list;
        try {
            list = m_preferences->getStringList(kPreferencesKey).value_or(QStringList());
        } catch (const PreferenceTypeError&) {
            // A value of another type is replaced by a proper list.
        }
        // Accepting twice leaves a single entry.
        list.append(id);
        list.removeDuplicates();
        list.sort();
        return m_preferences->set(kPreferencesKey, list);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("ExtraVolumeWarningStore: could not store an accepted warning: "), error);
        return false;
    }
}

} // namespace hlv
