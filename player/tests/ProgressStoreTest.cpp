// Resume positions: the stored entries and the rules that decide what is kept and when to ask.
#include "player/ProgressStore.h"
#include "testsupport/Fakes.h"

#include <gtest/gtest.h>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

// Checks resume positions at two levels: the store that turns durations into preference entries,
// and the book that decides which saves reach it and how a video reopens. The tests write through
// the store or the book, then look at the raw integer in an in-memory preferences fake, so the
// stored form is checked apart from the code that reads it back. A book saves nothing until
// switchTo has given it a key, and its later saves are compared with the last position stored.
const ProgressKey kKey{"1001", "101", "101001"};

// Member order matters: store is built from preferences, and members are initialised in the order
// of their declaration.
struct Stores {
    std::shared_ptr<fakes::MemoryPreferencesStore> preferences =
        std::make_shared<fakes::MemoryPreferencesStore>();
    std::shared_ptr<ProgressStore> store = std::make_shared<ProgressStore>(preferences);
    // Goes past ProgressStore to the raw entry; nullopt means that the entry is gone or was not
    // written.
    std::optional<qint64> storedMs(const ProgressKey& key = kKey) {
        return preferences->getInt(progressKey(key));
    }
};

TEST(ProgressStore, KeyOfOneFixedTriple) {
    // printf '["1001","101","101001"]' | sha256sum
    const QString expected =
        "player.video_progress_ms.v1.f5aedb57656d84f9a903069097089db003c5efb31d94505d0da34c131b627732";
    // The literal pins the hashed form of the ids; a different key would leave positions already
    // stored out of reach.
    EXPECT_EQ(progressKey(kKey), expected);
    EXPECT_EQ(progressKey({" 1001\t", "101 ", "\n101001"}), expected) << "ids are trimmed";
}

TEST(ProgressStore, WritesReadsAndRemovesWholeMilliseconds) {
    Stores s;
    EXPECT_EQ(s.store->readProgress(kKey), std::nullopt);
    // 12,345.999 ms is cut to 12345, not rounded to 12346, and reads back as 12,345,000 us.
    EXPECT_TRUE(s.store->writeProgress(kKey, 12'345'999us));
    EXPECT_EQ(s.storedMs(), 12345);
    EXPECT_EQ(s.store->readProgress(kKey), VideoDuration(12'345'000us));

    // Another user keeps an entry of their own.
    const ProgressKey other{"1002", "101", "101001"};
    EXPECT_TRUE(s.store->writeProgress(other, 40s));
    EXPECT_EQ(s.store->readProgress(kKey), VideoDuration(12'345ms));
    EXPECT_EQ(s.store->readProgress(other), VideoDuration(40s));

    // Under one microsecond removes.
    EXPECT_TRUE(s.store->writeProgress(kKey, 0us));
    EXPECT_FALSE(s.preferences->contains(progressKey(kKey)));
    EXPECT_EQ(s.store->readProgress(other), VideoDuration(40s));

    // Unusable entries read as nothing; failed writes give false.
    s.preferences->set(progressKey(kKey), qint64(0));
    EXPECT_EQ(s.store->readProgress(kKey), std::nullopt);
    s.preferences->set(progressKey(kKey), QStringLiteral("12000"));
    EXPECT_EQ(s.store->readProgress(kKey), std::nullopt);
    s.preferences->failWrites = true;
    EXPECT_FALSE(s.store->writeProgress(kKey, 10s));
    EXPECT_FALSE(s.store->removeProgress(other));
}

TEST(ProgressStore, WhatIsWorthKeeping) {
    struct Case {
        VideoDuration duration, position;
        bool kept;
    };
    // Both ends are tight: 5 s is kept and 4.9 s is not; 9:55 of 10:00 leaves exactly 5 s and is
    // dropped, while 9:54 leaves 6 s and is kept. With a zero duration the end rule does not
    // apply.
    const Case cases[] = {
        {10min, 4900ms, false},     {10min, 5s, true},         {10min, 9min + 56s, false},
        {10min, 9min + 55s, false}, {10min, 9min + 54s, true}, {0us, 30s, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worthKeeping(c.duration, c.position), c.kept)
            << c.duration.count() << " " << c.position.count();
    EXPECT_EQ(formatPlayerTime(1h + 2min + 5s), "1:02:05");
    EXPECT_EQ(formatPlayerTime(75s), "1:15");
    EXPECT_EQ(formatPlayerTime(9s), "0:09");
}

TEST(ResumeBook, SavesOnlyWhatTheRulesAllow) {
    Stores s;
    ResumeBook book(s.store);
    book.save(true, true, 20s, 10min);
    EXPECT_EQ(s.storedMs(), std::nullopt) << "no stream yet";

    EXPECT_EQ(book.switchTo(kKey), std::nullopt);
    book.save(false, false, 20s, 10min);
    EXPECT_EQ(s.storedMs(), std::nullopt) << "controller not ready";

    book.save(false, true, 10s, 10min);
    book.save(false, true, 12s, 10min);
    EXPECT_EQ(s.storedMs(), 10000) << "under 5 s of change: skipped";
    // The change is measured from the stored 10 s, not from the skipped 12 s: 15 - 10 = 5 is just
    // enough, whereas 15 - 12 = 3 would be skipped.
    book.save(false, true, 15s, 10min);
    EXPECT_EQ(s.storedMs(), 15000);
    book.save(true, true, 16s, 10min);
    EXPECT_EQ(s.storedMs(), 16000) << "forced saves ignore the change";

    book.setPromptShowing(true);
    book.save(true, true, 60s, 10min);
    EXPECT_EQ(s.storedMs(), 16000) << "nothing while the prompt shows";
    book.setPromptShowing(false);

    // 4.9 s, or the last 5 s: the entry goes, and the next opening has nothing to offer.
    book.save(true, true, 4900ms, 10min);
    EXPECT_EQ(s.storedMs(), std::nullopt);
    EXPECT_FALSE(book.hasSavedEntry());
    // Puts an entry back, so that the save at 9:56 has something to remove.
    book.save(true, true, 30s, 10min);
    book.save(true, true, 9min + 56s, 10min);
    EXPECT_EQ(s.storedMs(), std::nullopt);
    EXPECT_EQ(book.switchTo(kKey), std::nullopt);
}

TEST(ResumeBook, AsksOrResumesSilently) {
    Stores s;
    s.store->writeProgress(kKey, 90s);
    ResumeBook book(s.store);
    const std::optional<VideoDuration> saved = book.switchTo(kKey);
    ASSERT_EQ(saved, VideoDuration(90s));
    EXPECT_TRUE(book.hasSavedEntry());
    EXPECT_EQ(book.lastSaved(), VideoDuration(90s));

    EXPECT_EQ(book.decide(*saved, 10min, false), ResumeBook::Resume::ask);
    EXPECT_EQ(book.decide(*saved, 10min, true), ResumeBook::Resume::silently);
    // With 90 s saved of 92 s only 2 s are left, so the end rule wins over the flag that otherwise
    // selects silent resuming.
    EXPECT_EQ(book.decide(*saved, 92s, true), ResumeBook::Resume::fromStart);

    // Starting over removes the entry.
    book.clear();
    book.resumed(std::nullopt);
    EXPECT_EQ(s.storedMs(), std::nullopt);
    EXPECT_EQ(book.lastSaved(), std::nullopt);
}

} // namespace
