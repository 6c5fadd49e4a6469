#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <variant>

namespace hlv {

using PreferenceValue = std::variant<bool, qint64, double, QString, QStringList>;

// A stored value exists under the key but has another type than the one asked for.
class PreferenceTypeError : public std::runtime_error {
public:
    explicit PreferenceTypeError(const QString& key);
};

// A change to the preferences could not be persisted.
class PreferenceWriteError : public std::runtime_error {
public:
    explicit PreferenceWriteError(const QString& key);
};

// Typed key-value preferences, all held in memory once opened. Every change is written through at once;
// set/remove return false when the change could not be persisted (the stored state is then unchanged).
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<PreferenceValue> value(const QString& key) const = 0;
    virtual bool set(const QString& key, const PreferenceValue& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).has_value(); }

    // set/remove that fail with PreferenceWriteError instead of returning false.
    void write(const QString& key, const PreferenceValue& v) {
        if (!set(key, v))
            throw PreferenceWriteError(key);
    }
    void erase(const QString& key) {
        if (!remove(key))
            throw PreferenceWriteError(key);
    }

    // Typed reads: nothing when the key is absent; PreferenceTypeError when it holds another type.
    std::optional<bool> getBool(const QString& key) const { return get<bool>(key); }
    std::optional<qint64> getInt(const QString& key) const { return get<qint64>(key); }
    std::optional<double> getDouble(const QString& key) const { return get<double>(key); }
    std::optional<QString> getString(const QString& key) const { return get<QString>(key); }
    std::optional<QStringList> getStringList(const QString& key) const { return get<QStringList>(key); }

private:
    template <typename T> std::optional<T> get(const QString& key) const {
        const auto stored = value(key);
        if (!stored)
            return std::nullopt;
        if (const T* typed = std::get_if<T>(&*stored))
            return *typed;
        throw PreferenceTypeError(key);
    }
};

} // namespace hlv
