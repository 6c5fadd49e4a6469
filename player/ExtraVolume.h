#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>

namespace hlv {

class PreferencesStore;

// The engine side of the volume: libmpv's properties, read and written as text.
class VolumeEngine {
public:
    virtual ~VolumeEngine() = default;
    virtual QCoro::Task<void> setVolumeProperty(QString name, QString value) = 0;
    virtual QCoro::Task<QString> volumeProperty(QString name) = 0;
};

// The highest volume libmpv accepts for volume-max.
inline constexpr double kMpvVolumeMaxLimit = 1000.0;

// The multiplier as the user reads it: 10 gives "10", 2.5 gives "2.5".
QString extraVolumeMultiplierText(double multiplier);

// Sets the engine's loudness for a slider volume (0 to 100) and the extra-volume flag: the gain (volume /
// 100, times the multiplier when extra volume is on) maps to libmpv's volume 100 × cube root of the gain,
// under a volume-max raised to fit the multiplier; both values are read back and checked. Fails with
// VideoError subclasses and leaves the caller's stored state to the caller.
QCoro::Task<void> applyVolume(VolumeEngine& engine, bool extraVolume, double volume, double multiplier);

// Remembers which users accepted the extra-volume warning: for this run in memory, for good in the
// preferences entry "player.extra_volume_warning_seen_users" (a sorted list of user ids).
class ExtraVolumeWarningStore {
public:
    static inline const QString kPreferencesKey = QStringLiteral("player.extra_volume_warning_seen_users");

    explicit ExtraVolumeWarningStore(std::shared_ptr<PreferencesStore> preferences,
                                     QSet<QString> seenThisRun = {});

    // An empty id always needs the warning; an unreadable list counts as not seen.
    bool needsWarning(const QString& userId) const;
    // False for an empty id or when storing failed (the acceptance is then kept for this run only).
    bool markSeen(const QString& userId);

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    QSet<QString> m_seen;
};

} // namespace hlv
