#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace hlv {

// The single place where services are wired together. Each registration has one of four lifetimes:
// - pre-resolved: an asynchronous factory run and awaited at registration, its result held as a singleton;
// - lazy singleton: made at the first lookup, the same instance afterwards;
// - factory: a new instance at every lookup;
// - eager singleton: made at registration, the same instance afterwards.
// Factories receive the registry and pass collaborators to constructors; services never look each other up.
class ServiceRegistry {
public:
    enum class Lifetime { preResolved, lazySingleton, factory, eagerSingleton };

    template <typename T> using Factory = std::function<std::shared_ptr<T>(ServiceRegistry&)>;

    explicit ServiceRegistry(QString environment = QStringLiteral("prod"))
        : m_environment(std::move(environment)) {}
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    const QString& environment() const { return m_environment; }

    // A pre-resolved service: the registration routine awaits its asynchronous factory and registers the
    // result, which is then held as a singleton.
    template <typename T> void registerPreResolved(std::shared_ptr<T> instance) {
        add<T>(Lifetime::preResolved, {}, std::move(instance));
    }

    template <typename T> void registerLazySingleton(Factory<T> factory) {
        add<T>(Lifetime::lazySingleton, std::move(factory), nullptr);
    }

    template <typename T> void registerFactory(Factory<T> factory) {
        add<T>(Lifetime::factory, std::move(factory), nullptr);
    }

    template <typename T> void registerEagerSingleton(Factory<T> factory) {
        std::shared_ptr<T> instance = factory(*this);
        add<T>(Lifetime::eagerSingleton, {}, std::move(instance));
    }

    template <typename T> bool isRegistered() const { return m_entries.contains(std::type_index(typeid(T))); }

    template <typename T> Lifetime lifetimeOf() const { return entry<T>().lifetime; }

    // Looks a service up by type. A type that was never registered is a programming error.
    template <typename T> std::shared_ptr<T> get() {
        Entry& e = entry<T>();
        if (e.lifetime == Lifetime::factory)
            return std::static_pointer_cast<T>(e.factory(*this));
        if (!e.instance)
            e.instance = e.factory(*this);
        return std::static_pointer_cast<T>(e.instance);
    }

private:
    struct Entry {
        Lifetime lifetime;
        std::function<std::shared_ptr<void>(ServiceRegistry&)> factory;
        std::shared_ptr<void> instance;
    };

    template <typename T> void add(Lifetime lifetime, Factory<T> factory, std::shared_ptr<T> instance) {
        const std::type_index key(typeid(T));
        if (m_entries.contains(key))
            throw std::logic_error(std::string("service registered twice: ") + typeid(T).name());
        Entry e{lifetime, {}, std::move(instance)};
        if (factory)
            e.factory = [f = std::move(factory)](ServiceRegistry& r) -> std::shared_ptr<void> {
                return f(r);
            };
        m_entries.emplace(key, std::move(e));
    }

    template <typename T> Entry& entry() const {
        const auto it = m_entries.find(std::type_index(typeid(T)));
        if (it == m_entries.end())
            throw std::logic_error(std::string("service not registered: ") + typeid(T).name());
        return const_cast<Entry&>(it->second);
    }

    QString m_environment;
    std::unordered_map<std::type_index, Entry> m_entries;
};

} // namespace hlv
