// A course's notes without a window, against the simulator's course 101: the notes page (grouping, opening
// a note, the Markdown export) and the notes in the course page's button and search.

#include "auth/SessionCheck.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "net/ApiClient.h"
#include "player/VideoNotes.h"
#include "screens/courses/CourseDetailController.h"
#include "screens/courses/CourseListScreenController.h"
#include "screens/courses/CourseNotesController.h"
#include "shell/Appearance.h"
#include "shell/Navigator.h"
#include "testsupport/CourseSim.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace hlv;

namespace {

// Drives the notes page, the course page and the home screen with a note store in a temporary
// directory and a course repository that talks to the simulator. The fixture first loads course
// 101 to learn its lessons and videos, so the notes the tests write belong to videos the course
// has. Controllers share that one store with the test, and what they show is compared before and
// after a note is added or removed. Routes record their arguments in lists, so opening a note is
// checked by what was pushed. Contents load in the background, so a test calls loading(), builds
// its controller, then calls waitLoaded().
class PassingCheck : public SessionCheck {
public:
    QCoro::Task<void> checkSession() override { co_return; }
};

class CourseNotes : public testsupport::SharedSimTest {
protected:
    // A failed assertion here keeps the test body from running, so tests can index
    // `first.videos[1]` and `later.videos[0]` without checking sizes again.
    void SetUp() override {
        SharedSimTest::SetUp();
        // The page returned is a placeholder. Only the recorded arguments matter to the tests.
        navigator.addRoute(routes::player, [this](const QVariant& arguments, RouteCloser) {
            playerPushes.append(arguments.value<PlayerRouteArgs>());
            return RoutePage{QUrl(QStringLiteral("qrc:/none.qml")), {}, {}};
        });
        navigator.addRoute(routes::courseNotes, [this](const QVariant& arguments, RouteCloser) {
            notesPushes.append(arguments.value<CourseNotesRouteArgs>());
            return RoutePage{QUrl(QStringLiteral("qrc:/none.qml")), {}, {}};
        });
        // The course's first two videos of its first lesson and one of a later lesson.
        auto loader = std::make_unique<CourseContentController>(repository());
        // This loader is separate from `content` and runs to its end here, so a page under test
        // still starts with a load of its own and can be seen in its loading state.
        runTask(loader->loadAsync("101", "1001"));
        chapters = loader->state().chapters;
        ASSERT_GE(chapters.size(), 2);
        first = chapters[0].lessons[0];
        ASSERT_GE(first.videos.size(), 2);
        later = chapters[1].lessons[0];
        ASSERT_GE(later.videos.size(), 1);
    }

    std::shared_ptr<CourseRepository> repository() {
        auto client = std::make_shared<ApiClient>(endpoint());
        return std::make_shared<CourseRepository>(std::make_shared<CourseApi>(client),
                                                  std::make_shared<PassingCheck>(), sim().baseUrl());
    }
    static UserSession session() {
        UserSession s;
        s.idUser = "1001";
        return s;
    }
    // The name matters beyond display: the export test expects it in the Markdown heading and in
    // the suggested file name.
    static CourseSummary course() {
        CourseSummary c;
        c.id = "101";
        c.name = "Tiếng Anh giao tiếp cơ bản";
        return c;
    }
    // Starts the load and returns without waiting, so the caller can build a page and see it
    // before the contents arrive. A second call destroys the previous content controller, so call
    // it once per test and use `content` afterwards.
    CourseContentController* loading() {
        content = std::make_unique<CourseContentController>(repository());
        content->load("101", "1001");
        return content.get();
    }
    // Runs the event loop until the load ends, for at most 20 seconds. A timeout is recorded as a
    // failure but leaves only this helper; the calling test goes on.
    void waitLoaded() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return content->status() == CourseContentController::Status::Loaded; }, 20000));
    }
    // Adds a note for account 1001 in course 101. If the store refuses, the failure is recorded
    // and an empty note is returned, so the caller never reads an empty optional.
    VideoNote write(const LessonVideo& video, qint64 ms, const QString& text) {
        const auto note = store->add("1001", "101", video.id, video.name, ms, text);
        EXPECT_TRUE(note);
        return note.value_or(VideoNote{});
    }

    // Must stay above `store`: members are initialised in the order they are declared, and the
    // store's path is built from this directory. Destruction runs the other way, so the fixture
    // lets go of the store before the directory is removed.
    QTemporaryDir dir;
    std::shared_ptr<NotesStore> store = std::make_shared<NotesStore>(dir.path() + "/notes");
    Navigator navigator{nullptr};
    Notices notices{nullptr};
    std::unique_ptr<CourseContentController> content;
    QList<Chapter> chapters;
    Lesson first;
    Lesson later;
    QList<PlayerRouteArgs> playerPushes;
    QList<CourseNotesRouteArgs> notesPushes;
};

TEST_F(CourseNotes, ThePageGroupsByLessonAndVideoAndOpensANoteAtItsMoment) {
    // The notes are written in neither course nor time order, so the order expected below has to
    // come from the page.
    write(later.videos[0], 30'000, "ở bài sau");
    write(first.videos[1], 61'000, "video thứ hai");
    const VideoNote opening = write(first.videos[0], 754'000, "câu chào");
    write(first.videos[0], 5'000, "mở đầu");
    // Another account's note on the course stays out.
    ASSERT_TRUE(store->add("2002", "101", first.videos[0].id, "", 1'000, "của người khác"));

    // Built before the event loop has run, so the load cannot have finished and the body has to be
    // Loading.
    CourseNotesController page({session(), course()}, loading(), store, &navigator, &notices);
    EXPECT_EQ(page.body(), CourseNotesController::Body::Loading);
    waitLoaded();
    ASSERT_EQ(page.body(), CourseNotesController::Body::Notes);
    EXPECT_EQ(page.count(), 4);
    const QVariantList groups = page.groups();
    // One group per lesson that has notes: the first lesson with three notes over two videos, then
    // the later lesson with one.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].toMap()["title"], first.title);
    const QVariantList videos = groups[0].toMap()["videos"].toList();
    ASSERT_EQ(videos.size(), 2);
    EXPECT_EQ(videos[0].toMap()["name"], first.videos[0].name);
    const QVariantList notes = videos[0].toMap()["notes"].toList();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].toMap()["timeText"], "0:05");
    // 754,000 ms is 754 s, which is 12 minutes and 34 seconds.
    EXPECT_EQ(notes[1].toMap()["timeText"], "12:34");
    EXPECT_EQ(notes[1].toMap()["text"], "câu chào");
    EXPECT_EQ(groups[1].toMap()["title"], later.title);

    page.openNote(opening.id);
    ASSERT_EQ(playerPushes.size(), 1);
    EXPECT_EQ(playerPushes[0].videoId, first.videos[0].id);
    EXPECT_EQ(playerPushes[0].videoTitle, first.videos[0].name);
    // The player gets the exact milliseconds, not the whole seconds the page shows.
    EXPECT_EQ(playerPushes[0].startAtMs, 754'000);
    EXPECT_EQ(playerPushes[0].userId, "1001");
    EXPECT_EQ(playerPushes[0].courseName, course().name);

    // A note written elsewhere (the player) shows at once.
    write(first.videos[1], 1'000, "mới");
    // No event loop runs between the write and this check, so the page has to follow the store
    // directly.
    EXPECT_EQ(page.count(), 5);

    // A course without notes says so.
    QTemporaryDir empty;
    // Uses the contents that are already loaded, so the page is Empty at once and never passes
    // through Loading here.
    CourseNotesController none({session(), course()}, content.get(),
                               std::make_shared<NotesStore>(empty.path()), &navigator, &notices);
    EXPECT_EQ(none.body(), CourseNotesController::Body::Empty);
}

TEST_F(CourseNotes, ExportWritesTheMarkdownOrSaysWhyNot) {
    write(first.videos[0], 754'000, "câu chào");
    CourseNotesController page({session(), course()}, loading(), store, &navigator, &notices);
    waitLoaded();
    // Heading levels follow the course, the lesson and the video, and each note is a bullet led by
    // its time in brackets.
    const QString expected = "# Ghi chú: Tiếng Anh giao tiếp cơ bản\n\n## " + first.title + "\n\n### " +
                             first.videos[0].name + "\n\n- [12:34] câu chào\n";
    EXPECT_EQ(page.markdown(), expected);
    EXPECT_EQ(page.suggestedFileName(), "Tiếng Anh giao tiếp cơ bản - ghi chú.md");

    QSignalSpy shown(&notices, &Notices::shown);
    // Nothing has created the folder "xuất", so a successful export shows that missing folders are
    // made.
    const QString target = dir.path() + "/xuất/ghi chú.md";
    ASSERT_TRUE(page.exportTo(QUrl::fromLocalFile(target)));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
    ASSERT_EQ(shown.size(), 1);
    // Taking the entry out empties the spy, so the next size of 1 counts only the next export's
    // notice.
    EXPECT_EQ(shown.takeFirst().at(0).toString(), CourseNotesController::kExported + target);

    // A place that cannot be written (a file where the folder should be) keeps nothing half-written.
    EXPECT_FALSE(page.exportTo(QUrl::fromLocalFile(target + "/x.md")));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.takeFirst().at(0).toString().startsWith(CourseNotesController::kExportFailed));
    EXPECT_FALSE(page.exportTo(QUrl("https://example.com/x.md")));
    // The spy was emptied just above, so this 1 means that an address which is not a local file
    // gets a notice of its own.
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(CourseNotes, TheCoursePageCountsThemAndItsSearchFindsThemLastInTheirOwnGroup) {
    CourseDetailController detail({session(), course(), {}}, loading(), nullptr, &navigator, &notices);
    detail.setNotes(store);
    // The button has its text before the contents arrive, since the count comes from the store.
    EXPECT_EQ(detail.notesButtonText(), "Ghi chú của tôi (0)");
    waitLoaded();
    // Attached after loading, so the two signals counted below come from the two writes, one each.
    QSignalSpy notesChanged(&detail, &CourseDetailController::notesChanged);
    const VideoNote note = write(first.videos[0], 83'000, "Phát âm chữ \"hello\" cần nhấn âm đầu");
    write(first.videos[1], 1'000, "Luyện lại phần chào hỏi");
    EXPECT_EQ(notesChanged.size(), 2);
    EXPECT_EQ(detail.notesButtonText(), "Ghi chú của tôi (2)");
    detail.openNotes();
    ASSERT_EQ(notesPushes.size(), 1);
    EXPECT_EQ(notesPushes[0].course.id, "101");

    // Without accents, folded as the rest of the index is.
    CourseFindIndex* find = detail.findIndex();
    find->setQuery("phat am");
    const QList<CourseFindEntry>& hits = find->results()->results();
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].kind, CourseFindKind::note);
    EXPECT_EQ(hits[0].title, note.text);
    // 83,000 ms is 83 s, shown as 1:23, followed by the name of the note's video.
    EXPECT_EQ(hits[0].subtitle, "1:23 · " + first.videos[0].name);
    EXPECT_EQ(find->results()->data(find->results()->index(0), CourseFindResultModel::GroupRole), "Ghi chú");
    EXPECT_EQ(find->results()->data(find->results()->index(0), CourseFindResultModel::KindRole), "note");

    // A word in both the course's titles and a note: every other hit first, the note last.
    find->setQuery("chao hoi");
    const QList<CourseFindEntry>& mixed = find->results()->results();
    // At least two hits are needed, or the check that the others come before the note would pass
    // with nothing to compare.
    ASSERT_GE(mixed.size(), 2);
    EXPECT_EQ(mixed.last().kind, CourseFindKind::note);
    for (qsizetype i = 0; i + 1 < mixed.size(); ++i)
        EXPECT_NE(mixed[i].kind, CourseFindKind::note) << i;
    EXPECT_EQ(find->results()->data(find->results()->index(0), CourseFindResultModel::GroupRole), "");
    // The first note shows the group's heading, and only it.
    CourseFindResultModel* rows = find->results();
    // Only one of the two notes contains "chào hỏi", so the group starts at the last row and
    // nowhere else.
    for (int row = 0; row < rows->count(); ++row)
        EXPECT_EQ(rows->data(rows->index(row), CourseFindResultModel::GroupStartRole).toBool(),
                  row == rows->count() - 1)
            << row;

    // A hit opens its video at its moment.
    find->setQuery("phat am");
    // The argument is a row of the current results, which is why the query is set back to the one
    // with a single hit first.
    detail.searchClosed(0);
    ASSERT_EQ(playerPushes.size(), 1);
    EXPECT_EQ(playerPushes[0].videoId, first.videos[0].id);
    EXPECT_EQ(playerPushes[0].startAtMs, 83'000);

    // A deleted note leaves the search.
    ASSERT_TRUE(store->remove("1001", "101", note.id));
    find->setQuery("phat am");
    // The remaining note does not contain these words, so zero hits means the removed one is gone
    // from the index.
    EXPECT_EQ(find->results()->count(), 0);
}

TEST_F(CourseNotes, TheHomeSearchFindsTheNotesOfEveryCourseAndOpensTheirCourseAtThem) {
    auto* courses = new CourseListController(repository());
    CourseListScreenController home(session(), courses, nullptr, &navigator);
    home.setNotes(store);
    // Both loads run to their end in turn, so the list of courses is there before their contents
    // are asked for.
    runTask(courses->loadAsync("1001"));
    runTask(courses->loadContentsAsync("1001"));
    ASSERT_EQ(courses->contentStatus(), CourseListController::ContentStatus::Ready);
    // Written while the screen is open: the search has it at once.
    const VideoNote note = write(later.videos[0], 95'000, "Hỏi đường lịch sự");
    ASSERT_TRUE(store->add("2002", "101", later.videos[0].id, "", 1'000, "hoi duong cua nguoi khac"));

    CourseFindIndex* find = home.find();
    find->setQuery("hoi duong lich su");
    const QList<CourseFindEntry>& hits = find->results()->results();
    ASSERT_EQ(hits.size(), 1) << "another student's note was found";
    EXPECT_EQ(hits[0].kind, CourseFindKind::note);
    EXPECT_EQ(hits[0].course.id, "101");
    // A missing moment becomes -1, which fails the comparison instead of reading an empty
    // optional.
    EXPECT_EQ(hits[0].location.atMs.value_or(-1), 95'000);
    // For a note the location's item is its video, not the note's own id.
    EXPECT_EQ(hits[0].location.itemId.value_or(QString()), note.videoId);
}

} // namespace
