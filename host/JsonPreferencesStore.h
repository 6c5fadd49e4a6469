#pragma once

#include "core/platform/PreferencesStore.h"

#include <QHash>

#include <memory>

namespace hlv::host {

// Preferences kept in one JSON file, read whole at open and rewritten atomically on every change
// (file mode 0600). A file that cannot be read or parsed is moved aside and the store starts empty.
class JsonPreferencesStore : public PreferencesStore {
public:
    static std::shared_ptr<JsonPreferencesStore> open(const QString& filePath);

    std::optional<PreferenceValue> value(const QString& key) const override;
    bool set(const QString& key, const PreferenceValue& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;

    const QString& filePath() const { return m_path; }

private:
    explicit JsonPreferencesStore(QString path) : m_path(std::move(path)) {}
    void load();
    bool save(const QHash<QString, PreferenceValue>& values) const;

    QString m_path;
    QHash<QString, PreferenceValue> m_values;
};

} // namespace hlv::host
