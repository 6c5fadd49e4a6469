// The course detail and lesson pages' state holders, driven without a window against the simulator.

#include "auth/SessionCheck.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "net/ApiClient.h"
#include "screens/courses/CourseDetailController.h"
#include "screens/courses/CourseListScreenController.h"
#include "screens/courses/LessonVideosController.h"
#include "screens/courses/ViewScroller.h"
#include "shell/Appearance.h"
#include "shell/Navigator.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace hlv;

namespace {

// Checks the texts, addresses and scroll positions of the course pages as plain functions, then
// the detail and lesson controllers with contents loaded from the simulator. In the fixture,
// detail() starts a load and returns the page's state at once, and waitLoaded() runs the event
// loop until the contents are there; what is checked between the two is the loading state.
// Navigation ends in recorded route arguments and messages in a signal spy, so each action is
// judged by what it pushed, scrolled to or said. Simulator faults stand for slow, failing or odd
// answers and must be added before the request they are meant for.
class PassingCheck : public SessionCheck {
public:
    QCoro::Task<void> checkSession() override { co_return; }
};

// Video ids count from 0 and document ids from 100, so the two kinds do not share an id while
// there are at most 100 videos. For the summary only the two counts and the duration matter.
Lesson lessonWith(int videos, int documents, const QString& duration) {
    Lesson lesson;
    lesson.id = QStringLiteral("L");
    lesson.duration = duration;
    for (int i = 0; i < videos; ++i)
        lesson.videos.append(LessonVideo{QString::number(i), {}, {}, QStringLiteral("v"), {}, 0});
    for (int i = 0; i < documents; ++i)
        lesson.documents.append(LessonDocument{QString::number(100 + i), QStringLiteral("d"), {}, false});
    return lesson;
}

// The greeting is styled text: a name is shown as typed, never read as markup.
TEST(HomeGreeting, EscapesTheNameAndColoursIt) {
    // Qt reads eight hex digits as alpha first, so this is opaque e01e24 and the markup drops the
    // alpha. The translucent colour in the last case keeps it, as 80ff6b70.
    const QColor red("#FFE01E24");
    const struct {
        QString name;
        QColor color;
        QString expected;
    } cases[] = {
        {"Nguyễn Văn A", red, R"(Xin chào: <font color="#e01e24"><b>Nguyễn Văn A</b></font>)"},
        {"<i>A & B</i>", red,
         R"(Xin chào: <font color="#e01e24"><b>&lt;i&gt;A &amp; B&lt;/i&gt;</b></font>)"},
        {R"(A" color="#000)", red,
         R"(Xin chào: <font color="#e01e24"><b>A&quot; color=&quot;#000</b></font>)"},
        {"%1 %2", red, R"(Xin chào: <font color="#e01e24"><b>%1 %2</b></font>)"},
        {"", red, R"(Xin chào: <font color="#e01e24"><b></b></font>)"},
        {"A", QColor("#80FF6B70"), R"(Xin chào: <font color="#80ff6b70"><b>A</b></font>)"},
    };
    // The "%1 %2" case guards the way the text is put together: filling in the name and then
    // another argument would replace markers that belong to the name.
    for (const auto& c : cases)
        EXPECT_EQ(CourseListScreenController::greetingMarkup(c.name, c.color), c.expected)
            << c.name.toStdString();
}

TEST(CourseCardSummary, SaysTheRatioTheVideosAndTheHours) {
    EXPECT_EQ(CourseListScreenController::cardSummary(30, 3, 10, 0, 12), "Đã xem 30%, 3/10 video, 12+ giờ");
    // A ratio of 140 is shown as 100%, zero hours leave the hours out, and the fourth argument, 1
    // here and 0 above, adds "Tạm dừng".
    EXPECT_EQ(CourseListScreenController::cardSummary(140, 0, 4, 1, 0), "Đã xem 100%, 0/4 video · Tạm dừng");
}

TEST(LessonSummary, CountsWhatTheLessonHoldsThenItsDuration) {
    // A count of zero is left out, so two documents alone give "2 tài liệu". Only when both are
    // zero does "Chưa có nội dung" take their place, and a duration still follows it.
    const struct {
        int videos, documents;
        QString duration, expected;
    } cases[] = {
        {3, 1, "00:50", "3 video · 1 tài liệu · 00:50"},
        {0, 0, "", "Chưa có nội dung"},
        {0, 0, "10:00", "Chưa có nội dung · 10:00"},
        {0, 2, "", "2 tài liệu"},
        {1, 0, "", "1 video"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lessonSummary(lessonWith(c.videos, c.documents, c.duration)), c.expected)
            << c.videos << "/" << c.documents << "/" << c.duration.toStdString();
}

TEST(DocumentAddress, OnlyHttpAndHttpsAddressesAreOpened) {
    // Spaces and line breaks around a link are ignored and the scheme may be in capitals. A link
    // without a scheme is refused, since this function is given no site address to complete it
    // with.
    const struct {
        QString link;
        bool opens;
    } cases[] = {
        {"https://tai-lieu.hlv.vn/bai-1.pdf", true},
        {"  http://127.0.0.1:8765/tai-lieu/a.pdf \n", true},
        {"HTTPS://TAI-LIEU.HLV.VN/A.PDF", true},
        {"tu-vung-bai-1.pdf", false},
        {"/tai-lieu/tu-vung-bai-1.pdf", false},
        {"mailto:hocvien@hlv.vn", false},
        {"ftp://tai-lieu.hlv.vn/a.pdf", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openableDocumentUrl(c.link).has_value(), c.opens) << c.link.toStdString();
}

// The offset is the item's top less 15% of the viewport, kept between 0 and content height less
// viewport height. For a top of 30 that is 30 - 60 = -30, raised to 0. With content of 350 in a
// viewport of 400 the upper bound would be negative, so the result is 0 again.
TEST(ViewScroller, PutsTheItemTop15PercentDownWithinTheScrollRange) {
    // viewport 400, content 2000: item at 1000 ends at 1000 - 60.
    EXPECT_DOUBLE_EQ(ViewScroller::scrollOffset(1000, 400, 2000), 940);
    // Near the top the page cannot scroll above its start, near the end not past its end.
    EXPECT_DOUBLE_EQ(ViewScroller::scrollOffset(30, 400, 2000), 0);
    // 1900 - 60 = 1840 is past the last offset, 2000 - 400 = 1600.
    EXPECT_DOUBLE_EQ(ViewScroller::scrollOffset(1900, 400, 2000), 1600);
    // Content shorter than the viewport never scrolls.
    EXPECT_DOUBLE_EQ(ViewScroller::scrollOffset(300, 400, 350), 0);
}

// --- against the simulator's demo course 101 ---
// Chapter 1011: lesson 10101 (videos 101001, 101002; document 9101), lesson 10102.
// Chapter 1012: lessons 10103 (document 9102, site-relative link), 10104.

class CourseScreens : public testsupport::SharedSimTest {
protected:
    void SetUp() override {
        SharedSimTest::SetUp();
        // Tests here add faults to the simulator and open documents on it, so each one begins with
        // a reset.
        sim().reset();
        // Both routes return a placeholder page. A test reads the recorded arguments, and the size
        // of the list shows whether anything was opened.
        navigator.addRoute(routes::lessonVideos, [this](const QVariant& arguments, RouteCloser) {
            lessonPushes.append(arguments.value<LessonVideosRouteArgs>());
            return RoutePage{QUrl(QStringLiteral("qrc:/none.qml")), {}, {}};
        });
        navigator.addRoute(routes::player, [this](const QVariant& arguments, RouteCloser) {
            playerPushes.append(arguments.value<PlayerRouteArgs>());
            return RoutePage{QUrl(QStringLiteral("qrc:/none.qml")), {}, {}};
        });
    }

    std::shared_ptr<CourseRepository> repository() {
        auto client = std::make_shared<ApiClient>(endpoint());
        return std::make_shared<CourseRepository>(std::make_shared<CourseApi>(client),
                                                  std::make_shared<PassingCheck>(), sim().baseUrl());
    }
    static UserSession session() {
        UserSession s;
        s.idUser = QStringLiteral("1001");
        return s;
    }
    // The default 12 gives the "12+ giờ" line and 0 the line without hours. The watched, total and
    // ratio values are those the summary line has to show: 3/10 and 30%.
    static CourseSummary course(qint64 duration = 12) {
        CourseSummary c;
        c.id = QStringLiteral("101");
        c.name = QStringLiteral("Tiếng Anh giao tiếp cơ bản");
        c.videoWatched = 3;
        c.totalVideo = 10;
        c.ratio = 30;
        c.duration = duration;
        return c;
    }
    // Parts left out stay empty rather than becoming empty strings, so a test names a place only
    // as deep as its kind needs.
    static CourseFindLocation at(CourseFindKind kind, std::optional<QString> chapter = {},
                                 std::optional<QString> lesson = {}, std::optional<QString> item = {}) {
        return {QStringLiteral("101"), kind, chapter, lesson, item};
    }

    // A detail page's state with its content controller loading course 101 (not waited for). Its chapter
    // cards are checked against the item model rules through every change the test makes.
    std::unique_ptr<CourseDetailController> detail(std::optional<CourseFindLocation> target = {},
                                                   qint64 duration = 12) {
        // Each call replaces the content controller and destroys the one before, so finish reading
        // contents through an earlier state before calling this again. waitLoaded() follows the
        // newest one.
        content = std::make_unique<CourseContentController>(repository());
        content->load(QStringLiteral("101"), QStringLiteral("1001"));
        auto state = std::make_unique<CourseDetailController>(
            CourseDetailRouteArgs{session(), course(duration), target}, content.get(), nullptr, &navigator,
            &notices);
        // In Fatal mode a broken model rule ends the test program at the change that broke it. The
        // tester is kept in the fixture because it watches only as long as it lives.
        modelTesters.push_back(std::make_unique<QAbstractItemModelTester>(
            state->chapters(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return state;
    }
    // Contents that arrive empty count as Loaded too. A load that fails does not get there, so a
    // test of failure waits on the page's body instead.
    void waitLoaded() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return content->status() == CourseContentController::Status::Loaded; }, 20000));
    }

    // The lesson as the course contents hold it.
    Lesson lessonOf(const QString& lessonId) {
        // Uses a loader of its own, run to its end, so `content` and the page attached to it are
        // not disturbed.
        auto loader = std::make_unique<CourseContentController>(repository());
        runTask(loader->loadAsync(QStringLiteral("101"), QStringLiteral("1001")));
        for (const Chapter& chapter : loader->state().chapters)
            for (const Lesson& lesson : chapter.lessons)
                if (lesson.id == lessonId)
                    return lesson;
        // The failure is recorded and an empty lesson returned, so the caller should check what it
        // got before indexing into it.
        ADD_FAILURE() << "no lesson " << lessonId.toStdString();
        return {};
    }

    // Page states point to the navigator and the notices. They are locals of the test body and so
    // are gone before these members are destroyed.
    Navigator navigator{nullptr};
    Notices notices{nullptr};
    std::unique_ptr<CourseContentController> content;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> modelTesters;
    QList<LessonVideosRouteArgs> lessonPushes;
    QList<PlayerRouteArgs> playerPushes;
};

TEST_F(CourseScreens, TheSummaryAndTheSearchFollowTheContents) {
    auto state = detail();
    // Checked before the event loop runs, so the contents cannot have arrived yet.
    EXPECT_EQ(state->body(), CourseDetailController::Body::Loading);
    EXPECT_EQ(state->hoursLine(), "Chúng ta sẽ đồng hành cùng nhau 12+ giờ học.");
    EXPECT_EQ(state->watchedLine(), "Đã xem 3/10 video (30%)");
    // While loading, the search knows the course alone and expects more.
    EXPECT_EQ(state->findIndex()->entryCount(), 1);
    EXPECT_TRUE(state->findIndex()->loadingMore());

    waitLoaded();
    EXPECT_EQ(state->body(), CourseDetailController::Body::Chapters);
    EXPECT_FALSE(state->findIndex()->loadingMore());
    // The course, its two chapters and their four lessons already make seven entries, before
    // videos and documents.
    EXPECT_GT(state->findIndex()->entryCount(), 5);
    CourseChapterCards* cards = state->chapters();
    ASSERT_GE(cards->count(), 2);
    // Rows count from 0 but the label from 1, so row 1 is "Chương 2:".
    EXPECT_EQ(cards->data(cards->index(1), CourseChapterCards::LabelRole), "Chương 2:");
    EXPECT_EQ(cards->data(cards->index(0), CourseChapterCards::TitleRole),
              "Chương 1: Làm quen (1 giờ 35 phút)");
    EXPECT_FALSE(cards->expanded(0));

    // A course under one hour says nothing about hours.
    EXPECT_EQ(detail({}, 0)->hoursLine(), "Chúng ta sẽ đồng hành cùng nhau.");
}

TEST_F(CourseScreens, ContentsThatFailOrHoldNothingSayWhy) {
    sim().addFault(
        {{"method", "GET"}, {"path", ".*/courses/detail/.*"}, {"action", "status"}, {"status", 500}});
    auto failed = detail();
    // Waits on the body, since waitLoaded() would run into its timeout when the load fails.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return failed->body() == CourseDetailController::Body::Failed; }, 20000));
    EXPECT_TRUE(failed->bodyText().startsWith("Lỗi: ")) << failed->bodyText().toStdString();
    // The prefix "Lỗi: " is five characters long, so a longer text means that a reason follows it.
    EXPECT_GT(failed->bodyText().size(), 5);
    EXPECT_TRUE(failed->findIndex()->hasMessage());

    // An empty array with status 200 is a load that succeeded, so the page has to tell "nothing
    // there" from "failed".
    sim().addFault({{"method", "GET"},
                    {"path", ".*/courses/detail/.*"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", "[]"},
                    {"contentType", "application/json"}});
    auto empty = detail();
    waitLoaded();
    EXPECT_EQ(empty->body(), CourseDetailController::Body::Empty);
    EXPECT_EQ(empty->bodyText(), "Khóa học chưa có nội dung.");
}

TEST_F(CourseScreens, ATargetLessonOpensItsChapterHighlightsTheRowAndScrollsToIt) {
    auto state = detail(at(CourseFindKind::lesson, "1012", "10103"));
    // Attached before the contents arrive, because the request to scroll is a result of their
    // arrival.
    QSignalSpy scrolls(state.get(), &CourseDetailController::scrollRequested);
    waitLoaded();
    // wait() counts only signals sent after it starts. The scroll request therefore has to come in
    // a later turn of the event loop than the one in which waitLoaded() saw the contents.
    ASSERT_TRUE(scrolls.wait(5000));
    EXPECT_EQ(scrolls.first().at(0).toString(), CourseDetailController::lessonKey("1012", "10103"));
    EXPECT_EQ(scrolls.first().at(1).toInt(), 4);
    CourseChapterCards* cards = state->chapters();
    EXPECT_FALSE(cards->expanded(0));
    EXPECT_TRUE(cards->expanded(1));
    EXPECT_EQ(cards->data(cards->index(1), CourseChapterCards::HighlightedLessonRole), "10103");
    EXPECT_EQ(cards->data(cards->index(0), CourseChapterCards::HighlightedLessonRole), "");
    // The highlight belongs to the lesson's row. The chapter's card carries the lesson's id but is
    // not highlighted itself.
    EXPECT_FALSE(cards->data(cards->index(1), CourseChapterCards::HighlightedRole).toBool());
    EXPECT_TRUE(state->targetHandled());

    // A later reload of the same state does not reveal the target again.
    scrolls.clear();
    runTask(content->loadAsync(QStringLiteral("101"), QStringLiteral("1001")));
    // Lets anything the reload has queued be delivered, since a scroll request may come later than
    // the load and an immediate check could miss it.
    QTest::qWait(0);
    EXPECT_TRUE(scrolls.isEmpty());
}

TEST_F(CourseScreens, RevealByKind) {
    auto state = detail();
    waitLoaded();
    // Attached after loading. From here reveal() acts within the call, so the spies are read
    // without running the event loop.
    QSignalSpy scrolls(state.get(), &CourseDetailController::scrollRequested);
    QSignalSpy shown(&notices, &Notices::shown);
    CourseChapterCards* cards = state->chapters();

    state->reveal(at(CourseFindKind::course));
    EXPECT_TRUE(state->summaryHighlighted());
    ASSERT_EQ(scrolls.size(), 1);
    // Taking the entry out leaves the spy empty, so every later size of 1 belongs to one reveal()
    // alone.
    EXPECT_EQ(scrolls.takeFirst(), (QVariantList{CourseDetailController::kSummaryKey, 3}));

    // A chapter opens and is scrolled to; the highlight moves off the summary.
    state->reveal(at(CourseFindKind::chapter, "1011"));
    EXPECT_FALSE(state->summaryHighlighted());
    EXPECT_TRUE(cards->expanded(0));
    EXPECT_TRUE(cards->data(cards->index(0), CourseChapterCards::HighlightedRole).toBool());
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls.takeFirst(), (QVariantList{CourseDetailController::chapterKey("1011"), 3}));

    // Revealing only opens: an open card stays open.
    state->reveal(at(CourseFindKind::lesson, "1011", "10101"));
    EXPECT_TRUE(cards->expanded(0));
    scrolls.clear();

    // A chapter that is not there: highlighted all the same, nothing else happens.
    state->reveal(at(CourseFindKind::chapter, "9999"));
    // The highlight keeps the place that was asked for, without looking it up in the contents.
    EXPECT_EQ(state->highlight(), at(CourseFindKind::chapter, "9999"));
    EXPECT_TRUE(scrolls.isEmpty());
    EXPECT_TRUE(shown.isEmpty());

    // A video or a document opens its lesson page with the item as target.
    state->reveal(at(CourseFindKind::video, "1011", "10101", "101002"));
    state->reveal(at(CourseFindKind::resource, "1012", "10103", "9102"));
    ASSERT_EQ(lessonPushes.size(), 2);
    EXPECT_EQ(lessonPushes[0].lesson.id, "10101");
    // The target is the item's id alone, for a video as for a document; the lesson page finds the
    // row from it.
    EXPECT_EQ(lessonPushes[0].target, "101002");
    EXPECT_EQ(lessonPushes[0].course.id, "101");
    EXPECT_EQ(lessonPushes[1].lesson.id, "10103");
    EXPECT_EQ(lessonPushes[1].target, "9102");

    // ... unless the lesson is not in that chapter.
    state->reveal(at(CourseFindKind::video, "1012", "10101", "101002"));
    // Lesson 10101 exists, but in chapter 1011. The lookup goes through the named chapter, so
    // nothing is pushed and a notice is shown.
    EXPECT_EQ(lessonPushes.size(), 2);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toString(), "Không tìm thấy nội dung đã chọn.");
    EXPECT_EQ(shown.first().at(1).toInt(), 4000);
}

TEST_F(CourseScreens, ASearchHitChosenWhileContentsLoadDoesNothing) {
    // The delay keeps the contents away long enough for the whole first half to run while the page
    // is still loading.
    sim().addFault(
        {{"method", "GET"}, {"path", ".*/courses/detail/.*"}, {"action", "delay"}, {"delayMs", 1500}});
    auto state = detail();
    ASSERT_TRUE(state->openSearch());
    EXPECT_TRUE(state->searchOpen());
    EXPECT_FALSE(state->openSearch()) << "a second search opened over the first";
    state->searchClosed(at(CourseFindKind::chapter, "1011"));
    // Closing always ends the search, even when the chosen hit is dropped, or openSearch() would
    // refuse from then on.
    EXPECT_FALSE(state->searchOpen());
    EXPECT_FALSE(state->highlight());

    // Once loaded, a hit picked from the results is revealed.
    waitLoaded();
    ASSERT_TRUE(state->openSearch());
    state->findIndex()->setQuery(QStringLiteral("mua sam an uong"));
    ASSERT_GE(state->findIndex()->results()->count(), 1);
    // Here the hit is given by its row in the results, while the call above names a location
    // directly.
    state->searchClosed(0);
    ASSERT_TRUE(state->highlight());
    EXPECT_EQ(state->highlight()->chapterId, "1012");
    // Row 1 is chapter 1012, counted from 0.
    EXPECT_TRUE(state->chapters()->expanded(1));
}

TEST_F(CourseScreens, ALessonTapOpensTheLessonWithoutTarget) {
    auto state = detail();
    waitLoaded();
    state->toggleChapter(0);
    EXPECT_TRUE(state->chapters()->expanded(0));
    // The arguments are the chapter's row and the lesson's row within it, both from 0, so (0, 1)
    // is lesson 10102.
    state->openLesson(0, 1);
    ASSERT_EQ(lessonPushes.size(), 1);
    EXPECT_EQ(lessonPushes[0].lesson.id, "10102");
    // The target is absent, not empty text, so the lesson page has no row to point out.
    EXPECT_FALSE(lessonPushes[0].target);
    // Toggling closes an open card, unlike reveal(), which only opens.
    state->toggleChapter(0);
    EXPECT_FALSE(state->chapters()->expanded(0));
}

TEST_F(CourseScreens, LessonRowsShowVideosThenDocumentsWithTheirIconsAndTheTarget) {
    Lesson lesson;
    lesson.id = QStringLiteral("10101");
    lesson.title = QStringLiteral("Bài 1");
    // The last field of each video runs through 0, 1, 2 and 7 to choose the icon. 1 and 2 have
    // icons of their own, and 7 has to look like 0.
    for (const auto& [id, views, duration] :
         {std::tuple{"a", 0, ""}, {"b", 1, "00:30"}, {"c", 2, ""}, {"d", 7, ""}})
        lesson.videos.append(LessonVideo{id, "101", "L", QStringLiteral("Phần ") + id, duration, views});
    // One document not yet downloaded and one that is. Both get the same icon, and only the tone
    // tells them apart.
    lesson.documents = {LessonDocument{"9", "Từ vựng", "https://x/a.pdf", false},
                        LessonDocument{"8", "Bảng giá", "https://x/b.pdf", true}};
    LessonVideosController state(LessonVideosRouteArgs{session(), course(), lesson, QStringLiteral("c")},
                                 repository(), std::make_shared<fakes::RecordingUrlOpener>(), &navigator,
                                 &notices);
    QAbstractItemModelTester tester(&state, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Four videos, then two documents.
    ASSERT_EQ(state.rowCount(), 6);
    const auto cell = [&](int row, int role) { return state.data(state.index(row), role); };
    EXPECT_EQ(cell(0, LessonVideosController::TitleRole), "Video 1: Phần a");
    EXPECT_EQ(cell(1, LessonVideosController::TitleRole), "Video 2: Phần b (00:30)");
    // Numbering starts again for documents, so row 4 is document 1.
    EXPECT_EQ(cell(4, LessonVideosController::TitleRole), "Tài liệu 1: Từ vựng");
    const uint icons[] = {0xE4CE, 0xE47E, 0xE159, 0xE4CE, 0xF12D, 0xF12D};
    const char* tones[] = {"onSurface", "warning", "onSurface", "onSurface", "onSurface", "primary"};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(cell(row, LessonVideosController::IconRole).toUInt(), icons[row]) << row;
        EXPECT_EQ(cell(row, LessonVideosController::IconToneRole), tones[row]) << row;
        // The target "c" is the third video, so row 2 alone is marked.
        EXPECT_EQ(cell(row, LessonVideosController::TargetedRole).toBool(), row == 2) << row;
    }
    EXPECT_TRUE(cell(5, LessonVideosController::DownloadedRole).toBool());
    EXPECT_EQ(state.targetKey(), "lesson_video_c");
    EXPECT_FALSE(state.empty());

    state.activate(1);
    ASSERT_EQ(playerPushes.size(), 1);
    EXPECT_EQ(playerPushes[0].userId, "1001");
    EXPECT_EQ(playerPushes[0].courseId, "101");
    EXPECT_EQ(playerPushes[0].videoId, "b");
    // The player gets the plain title, without the "Video 2:" and the duration the row adds around
    // it.
    EXPECT_EQ(playerPushes[0].videoTitle, "Phần b");
    // The names the list of videos to continue shows.
    EXPECT_EQ(playerPushes[0].courseName, "Tiếng Anh giao tiếp cơ bản");
    EXPECT_EQ(playerPushes[0].lessonId, "10101");
    EXPECT_EQ(playerPushes[0].lessonName, "Bài 1");

    LessonVideosController none(LessonVideosRouteArgs{session(), course(), Lesson{}, QStringLiteral("x")},
                                repository(), nullptr, &navigator, &notices);
    EXPECT_TRUE(none.empty());
    // No row has the id "x", so there is no key to scroll to, although a target was given.
    EXPECT_EQ(none.targetKey(), "");
}

TEST_F(CourseScreens, OpenDocumentUsesTheServiceAddressElseTheDocumentsOwnLink) {
    auto opener = std::make_shared<fakes::RecordingUrlOpener>();
    // The document's own link differs from the address the service gives, so the opened address
    // tells which of the two was used.
    LessonDocument document{QStringLiteral("9101"), QStringLiteral("Từ vựng bài 1"),
                            QStringLiteral("https://tai-lieu.hlv.vn/rieng.pdf"), false};
    EXPECT_TRUE(runTask(openDocument(repository(), opener, "101", document, "1001")));
    ASSERT_EQ(opener->opened.size(), 1);
    // The service's link is relative to the site, so it is completed with the base address before
    // it is opened.
    EXPECT_EQ(opener->opened[0].toString(), sim().baseUrl() + "/tai-lieu/tu-vung-bai-1.pdf");

    // The service fails: the document's own https link opens.
    sim().addFault(
        {{"method", "GET"}, {"path", ".*/courses/resources/.*"}, {"action", "status"}, {"status", 500}});
    EXPECT_TRUE(runTask(openDocument(repository(), opener, "101", document, "1001")));
    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_EQ(opener->opened[1].toString(), "https://tai-lieu.hlv.vn/rieng.pdf");

    // The service answers a mail link: not opened.
    sim().addFault({{"method", "GET"},
                    {"path", ".*/courses/resources/.*"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", R"({"link": "mailto:giaovien@hlv.vn"})"},
                    {"contentType", "application/json"}});
    // The document's own https link is the way out only when the service fails. An answer with a
    // link that cannot be opened ends the attempt, so the opener is not called.
    EXPECT_FALSE(runTask(openDocument(repository(), opener, "101", document, "1001")));
    EXPECT_EQ(opener->opened.size(), 2);

    // The opener refuses.
    opener->result = false;
    EXPECT_FALSE(runTask(openDocument(repository(), opener, "101", document, "1001")));
}

TEST_F(CourseScreens, ADocumentTappedTwiceOpensOnceAndIsMarkedDownloaded) {
    auto opener = std::make_shared<fakes::RecordingUrlOpener>();
    Lesson lesson = lessonOf(QStringLiteral("10101"));
    ASSERT_EQ(lesson.documents.size(), 1);
    // If the document were already marked, the check for the mark at the end would prove nothing.
    ASSERT_FALSE(lesson.documents[0].downloaded);
    LessonVideosController state(LessonVideosRouteArgs{session(), course(), lesson, {}}, repository(), opener,
                                 &navigator, &notices);
    QAbstractItemModelTester tester(&state, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Documents come after the videos, so the first document's row equals the number of videos.
    const int row = static_cast<int>(lesson.videos.size());
    QSignalSpy changes(&state, &QAbstractItemModel::dataChanged);

    state.activate(row);
    // activate() returns while the opening is still running, and the flag is set before it
    // returns. That is what makes the second tap below do nothing.
    EXPECT_TRUE(state.isOpening(lesson.documents[0].id));
    EXPECT_TRUE(state.data(state.index(row), LessonVideosController::OpeningRole).toBool());
    state.activate(row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isOpening(lesson.documents[0].id); }, 20000));
    EXPECT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(state.documents()[0].downloaded);
    EXPECT_TRUE(state.data(state.index(row), LessonVideosController::DownloadedRole).toBool());
    // At least one change when the opening starts and one when it ends, so a view can show and
    // then clear the busy state.
    EXPECT_GE(changes.size(), 2);

    // A failing opening tells the user and can be tried again.
    QSignalSpy shown(&notices, &Notices::shown);
    opener->result = false;
    // The argument counts documents only, so 0 is the same document as `row` above. Run to its end
    // here, so the notice is there to read.
    runTask(state.openDocumentAt(0));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toString(), "Không mở được tài liệu.");
    // The flag has to be cleared after a failure too, or a later tap would be ignored like the
    // second one above.
    EXPECT_FALSE(state.isOpening(lesson.documents[0].id));
}

TEST_F(CourseScreens, APageClosedWhileADocumentOpensIsLeftAlone) {
    // Holds the service's answer back for 300 ms, so the page is destroyed while the opening still
    // waits for it.
    sim().addFault(
        {{"method", "GET"}, {"path", ".*/courses/resources/.*"}, {"action", "delay"}, {"delayMs", 300}});
    auto opener = std::make_shared<fakes::RecordingUrlOpener>();
    Lesson lesson = lessonOf(QStringLiteral("10101"));
    QSignalSpy shown(&notices, &Notices::shown);
    auto state = std::make_unique<LessonVideosController>(
        LessonVideosRouteArgs{session(), course(), lesson, {}}, repository(), opener, &navigator, &notices);
    state->activate(static_cast<int>(lesson.videos.size()));
    state.reset();
    // The opening goes on without its page and still hands the address to the opener, so what it
    // needs must not belong to the page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener->opened.size() == 1; }, 20000));
    // Gives the rest of the opening, after the opener was called, a turn to run before the check
    // that it said nothing.
    QTest::qWait(0);
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
