// The index of videos to continue: how it follows the resume book's saves and removals, what reaches its
// file and when, and how it survives a bad file, a failing disk and a second account.
#include "player/ResumeIndex.h"
#include "player/ProgressStore.h"
#include "testsupport/Fakes.h"
#include "testsupport/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

const ProgressKey kLong{"1001", "106", "106004"};
const ProgressKey kOther{"1001", "101", "101005"};
const ResumeLabels kLongLabels{"Tiếng Nhật sơ cấp N5", "10603", "Bài 3: Mẫu câu です",
                               "Buổi học dài: giới thiệu bản thân"};
const ResumeLabels kOtherLabels{"Tiếng Anh giao tiếp cơ bản", "10104", "Bài 4: Gọi món ở nhà hàng",
                                "Hội thoại dài ở nhà hàng"};

// Positions in memory, the index in a folder of its own, and a clock the test moves.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<fakes::MemoryPreferencesStore> preferences =
        std::make_shared<fakes::MemoryPreferencesStore>();
    std::shared_ptr<ProgressStore> store = std::make_shared<ProgressStore>(preferences);
    QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
    std::shared_ptr<ResumeIndex> index = makeIndex();

    QString folder() const { return dir.path() + QStringLiteral("/resume-index"); }
    std::shared_ptr<ResumeIndex> makeIndex() {
        return std::make_shared<ResumeIndex>(folder(), [this] { return now; });
    }
    // The entries as the file holds them.
    QJsonArray fileEntries(const QString& userId = QStringLiteral("1001")) const {
        QFile file(index->filePath(userId));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value("entries").toArray();
    }
    QStringList videoIds(const QList<ResumeEntry>& entries) const {
        QStringList ids;
        for (const ResumeEntry& e : entries)
            ids.append(e.videoId);
        return ids;
    }
};

TEST(ResumeIndex, FollowsTheBooksSavesAndRemovals) {
    Fixture f;
    QSignalSpy changed(f.index.get(), &ResumeIndex::changed);
    ResumeBook book(f.store, f.index);

    // A first save of a video makes its entry, with the names and times, and writes the file at once.
    book.switchTo(kLong, kLongLabels);
    book.save(false, true, 20s, 10min + 30s);
    ASSERT_EQ(f.index->entries("1001").size(), 1);
    const ResumeEntry first = f.index->entries("1001").first();
    EXPECT_EQ(first, (ResumeEntry{"106", "106004", kLongLabels, 10min + 30s, 20s, f.now}));
    EXPECT_EQ(f.index->fileWrites(), 1);
    const QJsonArray stored = f.fileEntries();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toObject().value("positionMs").toInt(), 20000);
    EXPECT_EQ(stored[0].toObject().value("lessonName").toString(), "Bài 3: Mẫu câu です");
    EXPECT_EQ(QFile::permissions(f.index->filePath("1001")),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    EXPECT_EQ(changed.size(), 1);

    // Periodic saves that only move the position stay in memory; the store has each of them.
    f.now = f.now.addSecs(10);
    book.save(false, true, 30s, 10min + 30s);
    book.save(false, true, 32s, 10min + 30s); // under 5 s of change: neither store nor index
    EXPECT_EQ(f.index->fileWrites(), 1);
    EXPECT_EQ(f.index->entries("1001").first().position, VideoDuration(30s));
    EXPECT_EQ(f.index->entries("1001").first().savedAt, f.now);
    EXPECT_EQ(f.store->readProgress(kLong), VideoDuration(30s));
    EXPECT_EQ(f.fileEntries()[0].toObject().value("positionMs").toInt(), 20000);

    // A forced save (closing, seeking, another video) writes.
    book.save(true, true, 31s, 10min + 30s);
    EXPECT_EQ(f.index->fileWrites(), 2);
    EXPECT_EQ(f.fileEntries()[0].toObject().value("positionMs").toInt(), 31000);

    // Another video goes first; names learnt later fill in what was missing, without losing the rest.
    f.now = f.now.addSecs(60);
    book.switchTo(kOther, ResumeLabels{{}, {}, {}, "Hội thoại dài ở nhà hàng"});
    book.save(false, true, 45s, 10min + 30s);
    EXPECT_EQ(f.videoIds(f.index->entries("1001")), QStringList({"101005", "106004"}));
    book.switchTo(kOther,
                  ResumeLabels{"Tiếng Anh giao tiếp cơ bản", "10104", "Bài 4: Gọi món ở nhà hàng", {}});
    book.save(false, true, 60s, 10min + 30s);
    EXPECT_EQ(f.index->entries("1001").first().labels, kOtherLabels);
    EXPECT_EQ(f.index->fileWrites(), 4) << "a new entry and new names are written at once";

    // Starting over (a position not worth keeping) removes the position and its entry.
    book.save(true, true, 2s, 10min + 30s);
    EXPECT_EQ(f.store->readProgress(kOther), std::nullopt);
    EXPECT_EQ(f.videoIds(f.index->entries("1001")), QStringList({"106004"}));
    EXPECT_EQ(f.fileEntries().size(), 1);
    book.switchTo(kLong, kLongLabels);
    book.clear();
    EXPECT_TRUE(f.index->entries("1001").isEmpty());
    EXPECT_TRUE(f.fileEntries().isEmpty());
}

TEST(ResumeIndex, WhatStaysInMemoryIsWrittenWhenTheIndexGoesAndReadBackInOrder) {
    Fixture f;
    {
        ResumeBook book(f.store, f.index);
        book.switchTo(kOther, kOtherLabels);
        book.save(false, true, 40s, 10min);
        f.now = f.now.addSecs(30);
        book.switchTo(kLong, kLongLabels);
        book.save(false, true, 20s, 10min);
        f.now = f.now.addSecs(30);
        book.save(false, true, 90s, 10min); // memory only
    }
    f.index.reset();
    const auto reopened = f.makeIndex();
    const QList<ResumeEntry> entries = reopened->entries("1001");
    ASSERT_EQ(f.videoIds(entries), QStringList({"106004", "101005"}));
    EXPECT_EQ(entries[0].position, VideoDuration(90s));
    EXPECT_EQ(entries[0].savedAt, f.now);
    EXPECT_EQ(entries[1].labels, kOtherLabels);
}

TEST(ResumeIndex, EachAccountHasItsOwnFileAndEntries) {
    Fixture f;
    const ProgressKey otherUser{"1002", "106", "106004"};
    ResumeBook mine(f.store, f.index), theirs(f.store, f.index);
    mine.switchTo(kLong, kLongLabels);
    mine.save(true, true, 20s, 10min);
    theirs.switchTo(otherUser, kLongLabels);
    theirs.save(true, true, 300s, 10min);
    theirs.clear();

    EXPECT_NE(f.index->filePath("1001"), f.index->filePath("1002"));
    EXPECT_FALSE(f.index->filePath("1001").contains("1001")) << "the file is named by a digest";
    EXPECT_EQ(f.index->filePath(" 1001 "), f.index->filePath("1001"));
    EXPECT_EQ(f.videoIds(f.index->entries("1001")), QStringList({"106004"}));
    EXPECT_TRUE(f.index->entries("1002").isEmpty());
    EXPECT_EQ(f.store->readProgress(kLong), VideoDuration(20s));
    EXPECT_EQ(f.fileEntries("1001").size(), 1);
}

TEST(ResumeIndex, ForgettingAnEntryLeavesItsPosition) {
    Fixture f;
    ResumeBook book(f.store, f.index);
    for (const auto& [key, labels] : {std::pair{kLong, kLongLabels}, std::pair{kOther, kOtherLabels}}) {
        book.switchTo(key, labels);
        book.save(true, true, 30s, 10min);
    }
    EXPECT_TRUE(f.index->forget("1001", {{" 106 ", "106004"}, {"101", "nothing"}}));
    EXPECT_FALSE(f.index->forget("1001", {{"106", "106004"}}));
    EXPECT_EQ(f.videoIds(f.index->entries("1001")), QStringList({"101005"}));
    EXPECT_EQ(f.fileEntries().size(), 1);
    EXPECT_EQ(f.store->readProgress(kLong), VideoDuration(30s)) << "positions stay";
}

// Whatever the file holds, the index starts (empty if need be), keeps the bad file aside and leaves the
// positions alone.
TEST(ResumeIndex, AnUnreadableFileIsSetAsideAndTheIndexStartsEmpty) {
    const QByteArray bad[] = {"{\"version\": 1, \"entries\": [", "[1, 2]",
                              "{\"version\": 7, \"entries\": []}", "{\"version\": 1, \"entries\": {}}",
                              QByteArray("\xff\xfe\x00garbage", 10)};
    for (const QByteArray& content : bad) {
        Fixture f;
        f.store->writeProgress(kLong, 95s);
        QDir().mkpath(f.folder());
        const QString path = f.index->filePath("1001");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        testsupport::LogCapture log;
        EXPECT_TRUE(f.index->entries("1001").isEmpty()) << content.toStdString();
        EXPECT_EQ(QDir(f.folder()).entryList({"*.corrupt-*"}, QDir::Files).size(), 1)
            << content.toStdString();
        EXPECT_TRUE(log.contains("ResumeIndex: could not read"));
        EXPECT_EQ(f.store->readProgress(kLong), VideoDuration(95s));

        // It is rebuilt from the next save.
        ResumeBook book(f.store, f.index);
        book.switchTo(kLong, kLongLabels);
        book.save(true, true, 100s, 10min);
        EXPECT_EQ(f.fileEntries().size(), 1);
    }

    // Entries without their ids are skipped, the rest is kept.
    Fixture f;
    QDir().mkpath(f.folder());
    QFile file(f.index->filePath("1001"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version":1,"entries":[{"courseId":"106"},7,{"courseId":"101","videoId":"101005",
               "videoName":"Hội thoại","durationMs":"x","positionMs":-5,"savedAt":"yesterday"}]})");
    file.close();
    const QList<ResumeEntry> entries = f.index->entries("1001");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].labels.videoName, "Hội thoại");
    EXPECT_EQ(entries[0].duration, VideoDuration(0));
    EXPECT_EQ(entries[0].position, VideoDuration(0));
    EXPECT_TRUE(QDir(f.folder()).entryList({"*.corrupt-*"}, QDir::Files).isEmpty());
}

// A disk that refuses the write (here: a file where the folder should be) loses nothing already stored and
// nothing in memory; the positions are saved as before.
TEST(ResumeIndex, AFailedWriteKeepsTheEntriesInMemoryAndTheOldFile) {
    QTemporaryDir dir;
    const QString blocked = dir.path() + "/blocked";
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    auto preferences = std::make_shared<fakes::MemoryPreferencesStore>();
    auto store = std::make_shared<ProgressStore>(preferences);
    auto index = std::make_shared<ResumeIndex>(blocked + "/resume-index");
    testsupport::LogCapture log;
    ResumeBook book(store, index);
    book.switchTo(kLong, kLongLabels);
    book.save(true, true, 20s, 10min);
    EXPECT_EQ(store->readProgress(kLong), VideoDuration(20s));
    ASSERT_EQ(index->entries("1001").size(), 1);
    EXPECT_TRUE(log.contains("ResumeIndex: could not write"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a folder");

    // Without a folder the index lives in memory.
    ResumeIndex memory(QString{});
    EXPECT_TRUE(memory.filePath("1001").isEmpty());
    memory.recordSave(kLong, kLongLabels, 20s, 10min, true);
    EXPECT_EQ(memory.entries("1001").size(), 1);
}

// The names a player screen lists a video under: the route's for the route's video, the lesson found in the
// contents for another one chosen on the screen.
TEST(ResumeIndex, NamesEachVideoOfAPlayerScreen) {
    const ResumeLabels route{"Tiếng Anh", "10104", "Bài 4", "Hội thoại dài"};
    const LessonLookup lessonOf = [](const QString& videoId) -> std::optional<Lesson> {
        if (videoId != "101004")
            return std::nullopt;
        Lesson lesson;
        lesson.id = "10103";
        lesson.title = "Bài 3";
        return lesson;
    };
    struct Case {
        const char *video, *title;
        ResumeLabels expected;
    };
    for (const Case& c :
         {Case{"101005", "", route}, Case{"101005", "Tên mới", {"Tiếng Anh", "10104", "Bài 4", "Tên mới"}},
          Case{"101004", "Mặc cả", {"Tiếng Anh", "10103", "Bài 3", "Mặc cả"}},
          Case{"101001", "Lời chào", {"Tiếng Anh", "", "", "Lời chào"}}})
        EXPECT_EQ(resumeLabelsFor(c.video, c.title, "101005", route, lessonOf), c.expected) << c.video;
    EXPECT_EQ(resumeLabelsFor("101004", "", "101005", route, {}), (ResumeLabels{"Tiếng Anh", "", "", ""}));
}

TEST(ResumeIndex, FindsTheLessonOfAVideo) {
    Chapter chapter;
    Lesson first, second;
    first.id = "10603";
    first.title = "Bài 3";
    first.videos = {LessonVideo{"106004", "106", "10603", "Dài", "10:30", 0}};
    second.id = "10604";
    second.videos = {LessonVideo{"106005", "106", "10604", "Khác", "00:30", 0}};
    chapter.lessons = {first, second};
    EXPECT_EQ(lessonOfVideo({chapter}, "106004")->title, "Bài 3");
    EXPECT_EQ(lessonOfVideo({chapter}, "106005")->id, "10604");
    EXPECT_FALSE(lessonOfVideo({chapter}, "999"));
    EXPECT_FALSE(lessonOfVideo({}, "106004"));
}

} // namespace
