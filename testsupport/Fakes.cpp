/*
 * Backs the platform interfaces with in-memory stores and recorders, so tests can run without the
 * system's own services. A test steers them through public members such as `failWrites`, `failure`
 * or `result`, which are read at the time of the call and can be flipped midway. FakePlatform owns
 * one set and components() shares those same objects, so what the program does through them shows
 * up in the test's copies.
 */
#include "testsupport/Fakes.h"

#include <QCoroTimer>

namespace hlv::fakes {

std::optional<PreferenceValue> MemoryPreferencesStore::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool MemoryPreferencesStore::set(const QString& key, const PreferenceValue& value) {
    if (failWrites)
        return false;
    m_values.insert(key, value);
    return true;
}

bool MemoryPreferencesStore::remove(const QString& key) {
    // Removing a key that was never set still returns true; only `failWrites` gives false.
    if (failWrites)
        return false;
    m_values.remove(key);
    return true;
}

QStringList MemoryPreferencesStore::keys() const {
    return m_values.keys();
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    ++reads;
    // The wait comes before the checks below, so a `failure` or value set while the read is
    // pending decides its answer.
    if (answerLater)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failure)
        throw SecureStoreError(*failure);
    const auto it = values.constFind(key);
    // A missing key gives nullopt, while a stored empty string comes back as a value.
    co_return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    // Thrown inside a coroutine, the error reaches the caller when the task is awaited, not at the
    // call.
    if (failure)
        throw SecureStoreError(*failure);
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    if (failure)
        throw SecureStoreError(*failure);
    values.remove(key);
    co_return;
}

QString TemporaryApplicationSupport::path() {
    if (unavailable || !m_dir.isValid())
        throw PlatformError(QStringLiteral("no application support directory"));
    return m_dir.path();
}

bool RecordingUrlOpener::openUrl(const QUrl& url) {
    opened.append(url);
    return result;
}

void ManualLifecycle::moveTo(AppLifecycleState state) {
    if (state == m_state)
        return;
    // Stored before the signal, so a slot that calls state() already sees the new one.
    m_state = state;
    Q_EMIT stateChanged(state);
}

FakePlatform::FakePlatform()
    : preferences(std::make_shared<MemoryPreferencesStore>()),
      secureStore(std::make_shared<MemorySecureStore>()),
      applicationSupport(std::make_shared<TemporaryApplicationSupport>()),
      urlOpener(std::make_shared<RecordingUrlOpener>()),
      installedVersion(std::make_shared<FixedVersionReader>()),
      lifecycle(std::make_shared<ManualLifecycle>()),
      keepScreenAwake(std::make_shared<RecordingKeepScreenAwake>()),
      applicationControl(std::make_shared<RecordingApplicationControl>()) {}

PlatformComponents FakePlatform::components() const {
    PlatformComponents c;
    // Repeated opens return the same store, so saved values survive a reopening.
    c.openPreferences = [p = preferences]() -> std::shared_ptr<PreferencesStore> { return p; };
    c.secureStore = secureStore;
    c.applicationSupport = applicationSupport;
    c.urlOpener = urlOpener;
    c.installedVersion = installedVersion;
    c.lifecycle = lifecycle;
    c.keepScreenAwake = keepScreenAwake;
    c.applicationControl = applicationControl;
    c.mediaControls = mediaControls;
    return c;
}

} // namespace hlv::fakes
