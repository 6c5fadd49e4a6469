#pragma once

#include "core/platform/PlatformComponents.h"

#include <QHash>
#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace hlv::fakes {

// Preferences held in memory; `failWrites` makes every change fail as a full disk would.
class MemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<PreferenceValue> value(const QString& key) const override;
    bool set(const QString& key, const PreferenceValue& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;

    bool failWrites = false;

private:
    QHash<QString, PreferenceValue> m_values;
};

// Secrets held in memory; `failure` set makes every operation fail with that message.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QHash<QString, QString> values;
    std::optional<QString> failure;
    // Reads answer on a later turn of the event loop, as a keyring over D-Bus does.
    bool answerLater = false;
    int reads = 0;
};

class TemporaryApplicationSupport : public ApplicationSupportDirectory {
public:
    QString path() override;
    bool unavailable = false;

private:
    QTemporaryDir m_dir;
};

class RecordingUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
    QList<QUrl> opened;
    bool result = true;
};

class FixedVersionReader : public InstalledVersionReader {
public:
    InstalledVersion read() override { return version; }
    InstalledVersion version{QStringLiteral("1.0.0"), QStringLiteral("1")};
};

class ManualLifecycle : public AppLifecycle {
public:
    AppLifecycleState state() const override { return m_state; }
    void moveTo(AppLifecycleState state);

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

class RecordingKeepScreenAwake : public KeepScreenAwake {
public:
    void setEnabled(bool enabled) override { history.append(enabled); }
    QList<bool> history;
};

class RecordingApplicationControl : public ApplicationControl {
public:
    bool exitProcess(int code) override {
        exitCodes.append(code);
        return exitAllowed;
    }
    void closeWindows() override { ++closeRequests; }
    bool restart() override {
        ++restarts;
        return true;
    }
    QList<int> exitCodes;
    bool exitAllowed = true;
    int closeRequests = 0;
    int restarts = 0;
};

// A full set of fakes, with the concrete objects kept for inspection.
struct FakePlatform {
    FakePlatform();
    PlatformComponents components() const;

    std::shared_ptr<MemoryPreferencesStore> preferences;
    std::shared_ptr<MemorySecureStore> secureStore;
    std::shared_ptr<TemporaryApplicationSupport> applicationSupport;
    std::shared_ptr<RecordingUrlOpener> urlOpener;
    std::shared_ptr<FixedVersionReader> installedVersion;
    std::shared_ptr<ManualLifecycle> lifecycle;
    std::shared_ptr<RecordingKeepScreenAwake> keepScreenAwake;
    std::shared_ptr<RecordingApplicationControl> applicationControl;
    // None unless a test sets one (the desktop's media controls).
    std::shared_ptr<MediaControls> mediaControls;
};

} // namespace hlv::fakes
