/*
 * Keeps typed preferences in a hash in memory and mirrors them to one JSON file. Opening reads the
 * file once; after that lookups are answered from memory alone. A change is built in a copy of the
 * hash, written out whole, and replaces the member only when the write succeeded. The encode and
 * decode helpers must agree on the type tags, since an entry whose tag and JSON kind disagree is
 * dropped on load.
 */
#include "host/JsonPreferencesStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hlv::host {

namespace {

// On disk every value carries its type, so that an integer stays an integer and a real a real:
// {"version": 1, "values": {"key": {"type": "int", "value": "42"}}}. Integers are stored as text
// to keep all 64 bits.
QJsonObject encode(const PreferenceValue& value) {
    // One overload per stored type. A new alternative in PreferenceValue needs one here and a
    // matching branch in decode, or it is lost at the next load.
    struct Visitor {
        QJsonObject operator()(bool b) const { return {{"type", "bool"}, {"value", b}}; }
        QJsonObject operator()(qint64 i) const { return {{"type", "int"}, {"value", QString::number(i)}}; }
        QJsonObject operator()(double d) const { return {{"type", "double"}, {"value", d}}; }
        QJsonObject operator()(const QString& s) const { return {{"type", "string"}, {"value", s}}; }
        QJsonObject operator()(const QStringList& l) const {
            return {{"type", "stringList"}, {"value", QJsonArray::fromStringList(l)}};
        }
    };
    return std::visit(Visitor{}, value);
}

std::optional<PreferenceValue> decode(const QJsonValue& stored) {
    // toObject and toString give empty results for the wrong JSON kind, so a malformed entry
    // matches no tag and ends at the final nullopt.
    const QJsonObject object = stored.toObject();
    const QString type = object.value(QLatin1String("type")).toString();
    const QJsonValue value = object.value(QLatin1String("value"));
    if (type == u"bool" && value.isBool())
        return value.toBool();
    if (type == u"int" && value.isString()) {
        bool ok = false;
        // The whole text must be a number that fits 64 bits: "42" gives 42, while "42x" leaves ok
        // false and the entry is refused.
        const qint64 i = value.toString().toLongLong(&ok);
        if (ok)
            return i;
    }
    if (type == u"double" && value.isDouble())
        return value.toDouble();
    if (type == u"string" && value.isString())
        return value.toString();
    if (type == u"stringList" && value.isArray()) {
        QStringList list;
        for (const QJsonValue& element : value.toArray()) {
            // One foreign element rejects the whole list instead of shortening it.
            if (!element.isString())
                return std::nullopt;
            list.append(element.toString());
        }
        return list;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<JsonPreferencesStore> JsonPreferencesStore::open(const QString& filePath) {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<JsonPreferencesStore> store(new JsonPreferencesStore(filePath));
    store->load();
    return store;
}

void JsonPreferencesStore::load() {
    const QString component = QStringLiteral("PreferencesStore");
    const std::optional<QJsonObject> root = readJsonObjectFile(m_path, component);
    if (!root)
        return;
    const QJsonValue values = root->value(QLatin1String("values"));
    if (!values.isObject()) {
        // The next save would otherwise replace this content.
        setFileAside(m_path, component, QStringLiteral("unexpected layout"));
        return;
    }
    const QJsonObject object = values.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A bad entry costs only itself. It stays in the file until the next successful save,
        // which writes just what m_values holds.
        if (auto value = decode(it.value()))
            m_values.insert(it.key(), *value);
        else
            log::line(QStringLiteral("PreferencesStore: dropped unreadable value of %1").arg(it.key()));
    }
}

// Takes the candidate map as an argument instead of reading m_values, so callers can write first
// and commit after.
bool JsonPreferencesStore::save(const QHash<QString, PreferenceValue>& values) const {
    QJsonObject encoded;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        encoded.insert(it.key(), encode(it.value()));
    const QJsonObject root{{"version", 1}, {"values", encoded}};

    QString error;
    if (!writeFileAtomically(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented),
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
        log::line(QStringLiteral("PreferencesStore: could not write %1: %2").arg(m_path, error));
        return false;
    }
    return true;
}

std::optional<PreferenceValue> JsonPreferencesStore::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool JsonPreferencesStore::set(const QString& key, const PreferenceValue& value) {
    // The file already holds it: nothing to write.
    if (const auto it = m_values.constFind(key); it != m_values.constEnd() && *it == value)
        return true;
    QHash<QString, PreferenceValue> next = m_values;
    next.insert(key, value);
    if (!save(next))
        return false;
    // A failed save has returned above, leaving m_values as it was.
    m_values = std::move(next);
    return true;
}

// An absent key counts as success and causes no write.
bool JsonPreferencesStore::remove(const QString& key) {
    if (!m_values.contains(key))
        return true;
    QHash<QString, PreferenceValue> next = m_values;
    next.remove(key);
    if (!save(next))
        return false;
    m_values = std::move(next);
    return true;
}

// The order is that of QHash, which is unspecified.
QStringList JsonPreferencesStore::keys() const {
    return m_values.keys();
}

} // namespace hlv::host
