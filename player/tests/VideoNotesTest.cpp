// The notes store against real files, the grouping of a course's notes and their Markdown export.
#include "player/VideoNotes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

using namespace hlv;
using hlv::testsupport::LogCapture;

namespace {

// Most store tests work on this account and course. The literals "2002" and "102" further down are
// a second account and a second course, used to show that notes are kept apart.
const QString kUser = QStringLiteral("1001");
const QString kCourse = QStringLiteral("101");

// Keeps the order of the list, so comparing its result checks the sorting as well as the content.
QStringList texts(const QList<VideoNote>& notes) {
    QStringList out;
    for (const VideoNote& note : notes)
        out << note.text;
    return out;
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller that must
// tell the two apart needs its own check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VideoNotesStore : public ::testing::Test {
protected:
    // The fixture does not create this subfolder. Tests that only call add leave that to the
    // store, and the one that writes a file by hand calls mkpath first.
    QString folder() const { return dir.path() + QStringLiteral("/notes"); }
    QTemporaryDir dir;
};

TEST_F(VideoNotesStore, KeepsNotesInTimeOrderAcrossRestartsInPrivateFiles) {
    {
        NotesStore store(folder());
        QSignalSpy changes(&store, &NotesStore::changed);
        ASSERT_TRUE(store.add(kUser, kCourse, "v1", "Chào hỏi", 90'000, "sau"));
        ASSERT_TRUE(store.add(kUser, kCourse, "v1", "Chào hỏi", 12'000, "trước"));
        ASSERT_TRUE(store.add(kUser, kCourse, "v2", "Khác", 5'000, "video khác"));
        // Same video and same 90'000 ms as the first note. Notes at an equal position keep the
        // order in which they were added, which is why this one is expected last.
        const auto sameMoment = store.add(kUser, kCourse, "v1", "Chào hỏi", 90'000, "cùng lúc, viết sau");
        ASSERT_TRUE(sameMoment);
        // Another account's notes on the same course live apart.
        ASSERT_TRUE(store.add("2002", kCourse, "v1", "Chào hỏi", 1'000, "của người khác"));
        // One signal for each successful add, the other account's included.
        EXPECT_EQ(changes.size(), 5);
        EXPECT_EQ(texts(store.notesOf(kUser, kCourse, "v1")),
                  (QStringList{"trước", "sau", "cùng lúc, viết sau"}));
        // The count spans all videos of the course for one account: three notes on v1 and one on
        // v2, without the one of "2002".
        EXPECT_EQ(store.count(kUser, kCourse), 4);
    }
    // A new store (the next start) reads the same from the file.
    NotesStore store(folder());
    const QList<VideoNote> v1 = store.notesOf(kUser, kCourse, "v1");
    EXPECT_EQ(texts(v1), (QStringList{"trước", "sau", "cùng lúc, viết sau"}));
    EXPECT_EQ(v1.first().positionMs, 12'000);
    EXPECT_EQ(v1.first().videoTitle, "Chào hỏi");
    EXPECT_EQ(texts(store.notesOf("2002", kCourse, "v1")), QStringList{"của người khác"});

    const QFileInfo file(store.fileOf(kUser, kCourse));
    EXPECT_TRUE(file.exists());
    // Qt reports owner bits (0x7000) separately from the bits of the current user. The mask drops
    // them, so what remains is user, group and other, and must equal exactly 0x0600.
    EXPECT_EQ(file.permissions() & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser); // 0600
    EXPECT_EQ(QFileInfo(folder()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_NE(store.fileOf(kUser, kCourse), store.fileOf("2002", kCourse));
    EXPECT_NE(store.fileOf(kUser, kCourse), store.fileOf(kUser, "102"));
}

TEST_F(VideoNotesStore, EditsDeletesAndRestoresWhatWasDeleted) {
    NotesStore store(folder());
    const auto first = store.add(kUser, kCourse, "v1", "", 1'000, "một");
    const auto second = store.add(kUser, kCourse, "v1", "", 2'000, "hai");
    ASSERT_TRUE(first && second);

    const auto edited = store.edit(kUser, kCourse, first->id, "một, sửa lại");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->positionMs, 1'000);
    // Not a strict comparison, because the add and the edit can fall within the same millisecond.
    EXPECT_GE(edited->editedMs, first->editedMs);

    const auto removed = store.remove(kUser, kCourse, second->id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, *second);
    // A fresh store has nothing in memory, so this checks what the removal left on disk rather
    // than what the first store remembers.
    EXPECT_EQ(texts(NotesStore(folder()).notesOf(kUser, kCourse, "v1")), QStringList{"một, sửa lại"});

    // Undo puts it back as it was, once.
    ASSERT_TRUE(store.restore(kUser, kCourse, *removed));
    // Restoring the same note again succeeds but adds no duplicate: the file below holds two
    // notes, not three.
    ASSERT_TRUE(store.restore(kUser, kCourse, *removed));
    EXPECT_EQ(texts(NotesStore(folder()).notesOf(kUser, kCourse, "v1")),
              (QStringList{"một, sửa lại", "hai"}));
    // Looking the note up by its old id shows that restore keeps the id instead of issuing a new
    // one.
    EXPECT_EQ(store.note(kUser, kCourse, second->id), second);

    QString error;
    EXPECT_FALSE(store.remove(kUser, kCourse, "no-such-note", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(VideoNotesStore, AFailedWriteChangesNothingAndSaysWhy) {
    NotesStore store(folder());
    const auto kept = store.add(kUser, kCourse, "v1", "", 1'000, "đã lưu");
    ASSERT_TRUE(kept);
    const QByteArray before = readAll(store.fileOf(kUser, kCourse));
    // Created after the first successful add, so the count of 0 below covers just the three failed
    // calls.
    QSignalSpy changes(&store, &NotesStore::changed);
    {
        LogCapture log;
        // Makes writes fail as on a full disk for as long as this object lives. The block must
        // close before the last add, which is expected to succeed.
        testsupport::FileSizeLimit full(16);
        QString error;
        EXPECT_FALSE(store.add(kUser, kCourse, "v1", "", 2'000, "bí mật của học viên", &error));
        // Vietnamese for "the disk is full". The store without a folder at the end reports "no
        // data folder" instead, so the two causes stay distinguishable.
        EXPECT_EQ(error, "ổ đĩa đã đầy");
        EXPECT_FALSE(store.edit(kUser, kCourse, kept->id, "bí mật của học viên", &error));
        EXPECT_FALSE(store.remove(kUser, kCourse, kept->id, &error));
        EXPECT_FALSE(log.contains("bí mật")) << "a note's text never reaches the log";
        EXPECT_TRUE(log.contains("NotesStore: could not write"));
    }
    EXPECT_EQ(changes.size(), 0);
    // Memory and file are checked separately: a store that changed its list before a failed write
    // would pass the byte comparison below but fail here.
    EXPECT_EQ(texts(store.notesOf(kUser, kCourse, "v1")), QStringList{"đã lưu"});
    EXPECT_EQ(readAll(store.fileOf(kUser, kCourse)), before);
    // The space is back: the same note is written.
    EXPECT_TRUE(store.add(kUser, kCourse, "v1", "", 2'000, "bí mật của học viên"));

    NotesStore nowhere(QString{});
    QString error;
    EXPECT_FALSE(nowhere.add(kUser, kCourse, "v1", "", 0, "x", &error));
    EXPECT_EQ(error, "không có thư mục dữ liệu");
}

TEST_F(VideoNotesStore, AnUnreadableFileIsSetAsideAndNeverOverwritten) {
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not JSON", "{\"version\": 1, \"notes\": [tru"},
        {"not an object", "[1, 2]"},
        {"a later version", R"({"version": 2, "notes": []})"},
        {"notes not a list", R"({"version": 1, "notes": {}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so exactly one file set aside can be expected every time.
        QTemporaryDir scratch;
        NotesStore store(scratch.path());
        const QString path = store.fileOf(kUser, kCourse);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();

        // Content that cannot be read counts as no notes, and the add that follows must still
        // succeed.
        EXPECT_EQ(store.count(kUser, kCourse), 0);
        ASSERT_TRUE(store.add(kUser, kCourse, "v1", "", 0, "mới"));
        const QStringList aside = QDir(scratch.path()).entryList({"*.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        // The file set aside must hold the original bytes unchanged, so nothing the student wrote
        // is lost.
        EXPECT_EQ(readAll(scratch.path() + "/" + aside.first()), c.content);
    }

    // An entry this version cannot read stays in the file, untouched, beside the readable ones.
    NotesStore store(folder());
    QDir().mkpath(folder());
    // The text is a number and there is no positionMs, so this entry cannot be shown as a note.
    // The "future" key stands for a field this version does not know.
    const QJsonObject odd{{"id", "x"}, {"videoId", "v1"}, {"text", 42}, {"future", true}};
    QFile file(store.fileOf(kUser, kCourse));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written after the store was constructed, so the test relies on the store not reading the
    // file before notesOf asks for it.
    file.write(QJsonDocument(QJsonObject{{"version", 1},
                                         {"notes", QJsonArray{odd, QJsonObject{{"id", "a"},
                                                                               {"videoId", "v1"},
                                                                               {"positionMs", 3000},
                                                                               {"text", "đọc được"}}}}})
                   .toJson());
    file.close();
    EXPECT_EQ(texts(store.notesOf(kUser, kCourse, "v1")), QStringList{"đọc được"});
    ASSERT_TRUE(store.add(kUser, kCourse, "v1", "", 0, "thêm"));
    const QJsonArray written =
        QJsonDocument::fromJson(readAll(store.fileOf(kUser, kCourse))).object().value("notes").toArray();
    // The odd entry, the readable one and the new one.
    EXPECT_EQ(written.size(), 3);
    // Compares whole objects, so the entry must survive the rewrite with every key, "future"
    // included.
    EXPECT_TRUE(written.contains(odd));
}

// The child half of the kill test: writes one note, says so, and waits to be killed.
TEST(VideoNotesChild, WritesANoteThenWaits) {
    const QString folder = qEnvironmentVariable("HLV_NOTES_CHILD_FOLDER");
    // The variable is set by the parent test alone, so an ordinary run of the whole suite skips
    // this half instead of blocking on input.
    if (folder.isEmpty())
        GTEST_SKIP() << "run by KillNineRightAfterEnterKeepsTheNote";
    NotesStore store(folder);
    ASSERT_TRUE(store.add(kUser, kCourse, "v1", "Chào hỏi", 754'000, "ghi ngay trước khi bị giết"));
    // Printed only once add has returned, and flushed by endl, since the parent reads it through a
    // pipe and kills as soon as it arrives.
    std::cout << "written" << std::endl;
    std::fflush(stdout);
    // It blocks because QProcess keeps the write end of the child's standard input open.
    std::getchar(); // never answered: the parent kills this process
}

TEST_F(VideoNotesStore, KillNineRightAfterEnterKeepsTheNote) {
    QProcess child;
    // Starts from the full system environment, because setProcessEnvironment replaces the
    // inherited one and the child needs the same settings as this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HLV_NOTES_CHILD_FOLDER", folder());
    child.setProcessEnvironment(environment);
    // Runs this same test binary again, narrowed to the child half.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=VideoNotesChild.WritesANoteThenWaits"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    // The test framework's own output comes first and may arrive in pieces, so it is collected
    // until the word appears. A wait that passes 20 seconds, or a child that exits, ends the loop,
    // and the assertion then shows the output.
    while (!out.contains("written") && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("written")) << out.toStdString();
    // No destructor or exit handler runs in the child, so the note survives only if add had
    // already handed it to the system before returning.
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    // Confirms that the child was killed while waiting and did not end by itself, which would
    // prove nothing about a sudden stop.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    NotesStore store(folder());
    const QList<VideoNote> notes = store.notesOf(kUser, kCourse, "v1");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().text, "ghi ngay trước khi bị giết");
    EXPECT_EQ(notes.first().positionMs, 754'000);
    EXPECT_TRUE(QDir(folder()).entryList({"*.corrupt-*"}, QDir::Files).isEmpty());
}

// --- grouping and export ---

QList<Chapter> course() {
    auto video = [](const char* id, const char* name) {
        LessonVideo v;
        v.id = id;
        v.name = name;
        return v;
    };
    Lesson greet;
    greet.id = "l1";
    greet.title = "Bài 1: Chào hỏi";
    greet.videos = {video("v1", "Xin chào"), video("v2", "Tạm biệt")};
    Lesson food;
    food.id = "l2";
    food.title = "Bài 2: Ở nhà hàng";
    food.videos = {video("v3", "Gọi món")};
    // No test puts a note on this lesson's video, so it shows that lessons without notes are left
    // out of the groups.
    Lesson quiet;
    quiet.id = "l3";
    quiet.title = "Bài 3: Không ghi chú";
    quiet.videos = {video("v4", "Im lặng")};
    Chapter one;
    one.id = "c1";
    one.name = "Chương 1";
    one.lessons = {greet, food, quiet};
    return {one};
}

VideoNote note(const char* video, qint64 ms, const char* text, qint64 created = 0, const char* title = "") {
    VideoNote n;
    // Joins video, position and creation time: v3 at 61'000 gives "v3610000", and with created 1
    // "v3610001". Two notes at the same moment of a video therefore need different creation times
    // to get different ids.
    n.id = QString::fromLatin1(video) + QString::number(ms) + QString::number(created);
    n.videoId = video;
    n.videoTitle = title;
    n.positionMs = ms;
    n.text = text;
    n.createdMs = created;
    return n;
}

TEST(VideoNotesExport, GroupsByLessonAndVideoInCourseOrder) {
    const QList<NoteLessonGroup> groups =
        groupNotes(course(), {note("v3", 1'000, "c"), note("v2", 5'000, "b"), note("v1", 9'000, "a2"),
                              note("v1", 2'000, "a1"), note("gone", 0, "x", 0, "Video cũ")});
    // Lessons l1 and l2, then a last group for the video "gone", which is not in the course. That
    // group has an empty lesson id and takes the video's name from the title stored in the note.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].lessonTitle, "Bài 1: Chào hỏi");
    ASSERT_EQ(groups[0].videos.size(), 2);
    EXPECT_EQ(groups[0].videos[0].videoName, "Xin chào");
    // Passed in as 9'000 before 2'000, so the grouping itself sorts by time.
    EXPECT_EQ(texts(groups[0].videos[0].notes), (QStringList{"a1", "a2"}));
    EXPECT_EQ(groups[0].videos[1].videoId, "v2");
    EXPECT_EQ(groups[1].lessonId, "l2");
    EXPECT_EQ(groups[2].lessonId, "");
    EXPECT_EQ(groups[2].lessonTitle, "Video không còn trong khóa học");
    EXPECT_EQ(groups[2].videos[0].videoName, "Video cũ");
    EXPECT_TRUE(groupNotes(course(), {}).isEmpty());
}

TEST(VideoNotesExport, MarkdownMatchesTheGoldenFile) {
    // The inputs cover the awkward cases: 754'000 ms is 12 min 34 s, 3'725'000 ms passes the hour
    // at 1 h 2 min 5 s, one text mixes line endings with a blank line and outer spaces, two notes
    // share a moment, and a stored title ends in a newline.
    const QList<NoteLessonGroup> groups =
        groupNotes(course(), {note("v1", 754'000, "Câu chào trang trọng: \"Kính chào quý khách\""),
                              note("v1", 5'000, "Mở đầu"), note("v2", 3'725'000, "Hơn một giờ"),
                              note("v3", 61'000, "Dòng một\nDòng hai\r\n\r\n  Dòng bốn  "),
                              note("v3", 61'000, "Cùng thời điểm, viết sau", 1),
                              note("old", 0, "Ở video đã bỏ", 0, "Video cũ\n")});
    const QString markdown = notesMarkdown("Tiếng Anh giao tiếp cơ bản", groups);
    QFile golden(QStringLiteral(HLV_NOTES_GOLDEN));
    // Opened without text translation, so line endings count in the comparison. An intended change
    // to the export format needs the golden file updated with it.
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << HLV_NOTES_GOLDEN;
    EXPECT_EQ(markdown.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());
}

} // namespace
