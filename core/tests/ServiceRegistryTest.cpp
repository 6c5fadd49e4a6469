/*
 * Checks when the service registry makes its objects and whether later lookups share them. The
 * test types derive from one base that counts constructions, so a single number shows whether a
 * registration has already built something. The first test registers one service per lifetime and
 * compares the pointers that lookups return. The second covers lookups of unregistered types and
 * repeated registrations, which must throw.
 */
#include "core/ServiceRegistry.h"
#include "testsupport/TestSupport.h"

using namespace hlv;

namespace {

// The count is one static shared by all derived types, so it totals constructions across them. It
// outlives a test, so a test that reads it must reset it first.
struct Counted {
    static inline int made = 0;
    Counted() { ++made; }
};
struct Stateless : Counted {};
struct Shared : Counted {};
struct Eager : Counted {
    explicit Eager(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    std::shared_ptr<Shared> shared;
};
// Not derived from Counted, so making one leaves the count alone.
struct Loaded {
    int value = 0;
};

TEST(ServiceRegistry, LifetimesBehaveAsRegistered) {
    Counted::made = 0;
    ServiceRegistry r;
    EXPECT_EQ(r.environment(), "prod");

    r.registerPreResolved(std::make_shared<Loaded>(Loaded{42}));
    EXPECT_EQ(r.get<Loaded>()->value, 42); // resolved before any other registration

    r.registerLazySingleton<Shared>([](ServiceRegistry&) { return std::make_shared<Shared>(); });
    r.registerFactory<Stateless>([](ServiceRegistry&) { return std::make_shared<Stateless>(); });
    EXPECT_EQ(Counted::made, 0) << "lazy registrations make nothing";

    // The factory runs during this call and asks for Shared, so Shared has to be registered before
    // this line. The count goes from 0 to 2: one Shared, one Eager.
    r.registerEagerSingleton<Eager>(
        [](ServiceRegistry& reg) { return std::make_shared<Eager>(reg.get<Shared>()); });
    EXPECT_EQ(Counted::made, 2) << "the eager singleton and the lazy singleton it needs exist at once";

    EXPECT_EQ(r.get<Shared>(), r.get<Shared>());
    EXPECT_EQ(r.get<Eager>()->shared, r.get<Shared>());
    EXPECT_EQ(r.get<Eager>(), r.get<Eager>());
    // Both pointers are alive during the comparison, so two separate objects cannot share an
    // address.
    EXPECT_NE(r.get<Stateless>(), r.get<Stateless>());
    EXPECT_EQ(r.lifetimeOf<Stateless>(), ServiceRegistry::Lifetime::factory);
    EXPECT_EQ(r.lifetimeOf<Loaded>(), ServiceRegistry::Lifetime::preResolved);
}

TEST(ServiceRegistry, UnknownAndDuplicateRegistrationsAreProgrammingErrors) {
    ServiceRegistry r;
    EXPECT_FALSE(r.isRegistered<Loaded>());
    EXPECT_THROW(r.get<Loaded>(), std::logic_error);
    r.registerPreResolved(std::make_shared<Loaded>());
    EXPECT_TRUE(r.isRegistered<Loaded>());
    EXPECT_THROW(r.registerPreResolved(std::make_shared<Loaded>()), std::logic_error);
}

} // namespace
