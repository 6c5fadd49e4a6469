// The course detail and lesson pages in a window, against the simulator's demo course 101:
// chapter 1011 (lessons 10101 with videos 101001, 101002 and document 9101, and 10102),
// chapter 1012 (lessons 10103 and 10104).

#include "testsupport/UiHarness.h"

#include "screens/courses/CourseDetailController.h"
#include "shell/Appearance.h"
#include "shell/RouteArgs.h"

#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>

using namespace hlv;
using namespace hlv::uitest;

namespace {

// Fixture for the pages below a course. The helpers push the course page straight onto the
// navigator instead of clicking a card, so each test decides which search hit, if any, the page is
// opened at.
class CourseScreensUi : public UiSimTest {
protected:
    // Hides the base method of the same name and adds the wait for the home screen, so that a page
    // pushed next lands on a finished home screen. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value; after a failure the caller still gets the window.
    std::unique_ptr<Ui> signedIn(bool dark = false) {
        auto ui = UiSimTest::signedIn(dark);
        EXPECT_TRUE(ui->waitFor("home_screen"));
        return ui;
    }
    // Stands in for the summary a course card would hand over. The id has to be 101, since the
    // chapter, lesson and document keys used in the tests belong to that course.
    static CourseSummary demoCourse() {
        CourseSummary course;
        course.id = QStringLiteral("101");
        course.name = QStringLiteral("Tiếng Anh giao tiếp cơ bản");
        course.videoWatched = 3;
        course.totalVideo = 10;
        course.ratio = 30;
        course.duration = 12;
        return course;
    }
    // Needs a signed-in window, because the session value is read at the moment of the push. It
    // returns without waiting for the page, so the caller waits for the item it needs. Without a
    // target the page opens with no hit to reveal.
    static void openCourse(Ui& ui, std::optional<CourseFindLocation> target = {}) {
        ui.shell().navigator()->push(
            routes::courseDetail,
            QVariant::fromValue(CourseDetailRouteArgs{ui.auth().sessionValue(), demoCourse(), target}));
    }
    // Clicks an item once the layout has placed it (rows just made sit at the top until it has).
    static void clickPlaced(Ui& ui, const QString& key) {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(ui.waitFor(key)) << key.toStdString();
        // Placed: the same item at the same position before and after a frame was drawn. Rows of a list
        // that is rebuilt meanwhile are replaced, so the item is looked up again each time.
        for (int frame = 0; frame < 20; ++frame) {
            // Waiting for a frame runs the event loop, which may delete the row. QPointer then
            // turns null, so the comparison below fails cleanly and another round starts.
            const QPointer<QQuickItem> before = ui.find(key);
            const QPointF at = before ? before->mapToScene(QPointF(0, 0)) : QPointF();
            // The spy exists before the update is requested, so the frame cannot slip past it. If
            // no frame comes, the wait ends after a second and the loop goes on.
            QSignalSpy drawn(ui.window, &QQuickWindow::frameSwapped);
            ui.window->update();
            drawn.wait(1000);
            QQuickItem* now = ui.find(key);
            if (before && now == before && now->mapToScene(QPointF(0, 0)) == at && now->height() > 0)
                break;
        }
        // Looked up once more because the last round may have replaced the row. After 20 rounds
        // without a steady position the click is made anyway, and the test's next wait shows
        // whether it landed.
        ui.click(ui.find(key));
    }
    // Without a control or a background the result is an invalid QColor, whose alpha reads as 255.
    // A missing row therefore fails the checks for a transparent background as well as those for a
    // faint tint.
    static QColor backgroundOf(QQuickItem* control) {
        auto* background = control ? control->property("background").value<QQuickItem*>() : nullptr;
        return background ? background->property("color").value<QColor>() : QColor();
    }
    // The part of `item` inside the visible area of the page's scroller, as a fraction of its height.
    static bool fullyInView(Ui& ui, QQuickItem* item, const QString& scrollerKey) {
        // A missing item or scroller counts as not in view, so a caller polling through waitUntil
        // simply tries again.
        QQuickItem* scroller = ui.find(scrollerKey);
        if (!item || !scroller)
            return false;
        // In the scroller's own coordinates 0 is the top edge of what is visible, however far the
        // content has moved. In a scroller 400 high, a row from 350 to 430 is cut off and gives
        // false; from 320 to 400 it gives true.
        const QRectF box = item->mapRectToItem(scroller, QRectF(0, 0, item->width(), item->height()));
        return box.top() >= 0 && box.bottom() <= scroller->height();
    }
};

TEST_F(CourseScreensUi, AHitOnALessonOfAClosedChapterOpensItTintsAndScrollsToIt) {
    auto ui = signedIn();
    // A window this low cannot show the last lesson without scrolling, and the wait for contentY
    // above 0 depends on that.
    ui->resize(480, 420);
    // The video is left empty, so the hit ends at a lesson row on the course page rather than
    // opening the lesson.
    openCourse(*ui, CourseFindLocation{"101", CourseFindKind::lesson, "1012", "10104", std::nullopt});
    ASSERT_TRUE(ui->waitFor("course_detail_screen"));
    QQuickItem* row = ui->waitFor("course_detail_lesson_1012_10104");
    ASSERT_TRUE(row) << "the chapter did not open";
    // Checked only after the target row has appeared, so the contents are loaded by then and a
    // missing row means a closed chapter.
    EXPECT_FALSE(ui->find("course_detail_lesson_1011_10101")) << "the other chapter opened too";

    const QColor primary = ui->shell().appearance()->colors().primary;
    const QColor tint = backgroundOf(row);
    // rgb() leaves the alpha out, so the colour and the strength of the tint are checked
    // separately. The tolerance below covers storage in 8 bits, where 0.1 becomes 26/255, about
    // 0.102.
    EXPECT_EQ(tint.rgb(), primary.rgb());
    EXPECT_NEAR(tint.alphaF(), 0.1, 0.01);
    // The neighbour in the same open chapter must stay untinted, which shows that the tint marks
    // the hit and not the whole chapter.
    EXPECT_EQ(backgroundOf(ui->find("course_detail_lesson_1012_10103")).alpha(), 0);

    QQuickItem* scroller = ui->find("course_detail_scroller");
    // First the scroll has to start, then the row has to come fully into view. Checking the
    // position at once would catch the page in mid-movement.
    ASSERT_TRUE(waitUntil([&] { return scroller->property("contentY").toDouble() > 0; }, 5000))
        << "the page did not scroll";
    EXPECT_TRUE(waitUntil([&] { return fullyInView(*ui, row, "course_detail_scroller"); }, 5000));
    ui->screenshot("course-detail-lesson-hit");

    // A tap on the tile closes the chapter again; a tap on a lesson row opens the lesson.
    clickPlaced(*ui, "course_detail_chapter_tile_1012");
    ASSERT_TRUE(waitUntil([&] { return !ui->find("course_detail_lesson_1012_10104"); }, 3000));
    clickPlaced(*ui, "course_detail_chapter_tile_1011");
    clickPlaced(*ui, "course_detail_lesson_1011_10102");
    ASSERT_TRUE(ui->waitFor("lesson_videos_screen"));
    EXPECT_EQ(ui->shell().navigator()->currentRouteName(), "/lesson-videos");
}

TEST_F(CourseScreensUi, AHitOnAVideoOpensTheLessonWithItsRowTinted) {
    auto ui = signedIn();
    // With a video in the target, the lesson page comes up with no click in between, and the tint
    // moves to the video's row there.
    openCourse(*ui, CourseFindLocation{"101", CourseFindKind::video, "1011", "10101", "101002"});
    ASSERT_TRUE(ui->waitFor("lesson_videos_screen"));
    QQuickItem* tile = ui->waitFor("lesson_video_101002_tile");
    ASSERT_TRUE(tile);
    const QColor primary = ui->shell().appearance()->colors().primary;
    EXPECT_EQ(backgroundOf(tile).rgb(), primary.rgb());
    EXPECT_NEAR(backgroundOf(tile).alphaF(), 0.2, 0.01);
    EXPECT_EQ(backgroundOf(ui->find("lesson_video_101001_tile")).alpha(), 0);
    EXPECT_EQ(ui->text("lesson_video_101002_tile"), "Video 2: Phần 2: Giới thiệu tên và quê quán (00:20)");
    EXPECT_TRUE(fullyInView(*ui, tile, "lesson_videos_scroller"));

    // Back leads to the course page; a video tap asks for the player.
    ui->click("lesson_video_101001_tile");
    ASSERT_TRUE(waitUntil([&] { return ui->shell().navigator()->currentRouteName() == "/player"; }, 3000));
}

TEST_F(CourseScreensUi, DocumentsOpenOnlyAtWebAddressesAndOnceAtATime) {
    auto ui = signedIn();
    // A reference, so the size checks further down see each address as it is added.
    auto& opened = ui->platformRef.urlOpener->opened;
    openCourse(*ui);
    clickPlaced(*ui, "course_detail_chapter_tile_1011");
    clickPlaced(*ui, "course_detail_lesson_1011_10101");
    ASSERT_TRUE(ui->waitFor("lesson_document_9101_tile"))
        << ui->shell().navigator()->currentRouteName().toStdString() << " "
        << (ui->find("course_detail_lesson_1011_10101") ? "row" : "no row");
    EXPECT_EQ(ui->text("lesson_document_9101_tile"), "Tài liệu 1: Từ vựng bài 1");

    // Earlier faults are dropped first, so that the newest link is the one answered. The link goes
    // into the JSON text unescaped and must not contain quotes or backslashes. The delay holds the
    // opening in progress long enough for a second tap.
    const auto answerLink = [&](const QString& link, int delayMs = 0) {
        sim().clearFaults();
        sim().addFault({{"method", "GET"},
                        {"path", ".*/courses/resources/.*"},
                        {"action", "status"},
                        {"status", 200},
                        {"delayMs", delayMs},
                        {"body", QStringLiteral(R"({"link": "%1"})").arg(link)},
                        {"contentType", "application/json"}});
    };

    // Two quick taps while the first is still on its way: one opening, with its indicator meanwhile.
    answerLink("https://tai-lieu.hlv.vn/tu-vung-bai-1.pdf", 600);
    QQuickItem* tile = ui->find("lesson_document_9101_tile");
    ui->click(tile);
    // Seeing the indicator proves that the first opening is still running when the second tap
    // comes; the 600 ms delay leaves room for that.
    ASSERT_TRUE(ui->waitFor("lesson_document_9101_opening", 3000));
    ui->click(tile);
    ASSERT_TRUE(waitUntil([&] { return !ui->find("lesson_document_9101_opening"); }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), "https://tai-lieu.hlv.vn/tu-vung-bai-1.pdf");
    EXPECT_DOUBLE_EQ(ui->find("lesson_document_9101")->opacity(), 0.5) << "an opened document is not dimmed";

    // A real double click opens once as well.
    answerLink("https://tai-lieu.hlv.vn/tu-vung-bai-1.pdf", 300);
    // The mouse event is sent to the window, so the centre of the tile is converted to scene
    // coordinates.
    const QPointF centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
    QTest::mouseDClick(ui->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2 && !ui->find("lesson_document_9101_opening"); }));
    // A wrongly started second opening would wait for its own answer, delayed by 300 ms. Waiting
    // 400 ms gives it time to show up in the count.
    QTest::qWait(400);
    EXPECT_EQ(opened.size(), 2);

    // A bare file name and a mail link are not opened.
    for (const QString link : {"tu-vung-bai-1.pdf", "mailto:giaovien@hlv.vn"}) {
        answerLink(link);
        ui->click(tile);
        EXPECT_TRUE(ui->waitForText("Không mở được tài liệu.", 5000)) << link.toStdString();
        // The indicator has to be gone before the next link is tried, because a tap during a
        // running opening is ignored.
        ASSERT_TRUE(waitUntil([&] { return !ui->find("lesson_document_9101_opening"); }));
        EXPECT_EQ(opened.size(), 2) << link.toStdString();
    }
}

TEST_F(CourseScreensUi, TheKeyboardAloneReachesALessonAndOpensADocument) {
    auto ui = signedIn();
    openCourse(*ui);
    ASSERT_TRUE(ui->waitFor("course_detail_chapter_tile_1011"));
    // Looks at the focus before each press, so no Tab is sent when the item already has it. After
    // the eighth press the last line checks once more, so an item exactly eight stops away is
    // still found.
    const auto tabTo = [&](const QString& key) {
        for (int presses = 0; presses < 8; ++presses) {
            if (ui->focused() && ui->focused()->objectName() == key)
                return true;
            ui->key(Qt::Key_Tab);
        }
        return ui->focused() && ui->focused()->objectName() == key;
    };
    ASSERT_TRUE(tabTo("course_detail_chapter_tile_1011"));
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(ui->waitFor("course_detail_lesson_1011_10101", 3000));
    // Tabbing goes on from the chapter tile that was just opened, so the lesson row must be
    // reachable within eight stops from there.
    ASSERT_TRUE(tabTo("course_detail_lesson_1011_10101"));
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(ui->waitFor("lesson_document_9101_tile"));
    ASSERT_TRUE(tabTo("lesson_document_9101_tile"));
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return ui->platformRef.urlOpener->opened.size() == 1; }));
    // Escape goes back to the course.
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return ui->shell().navigator()->currentRouteName() == "/course-detail"; }));
}

// Runs where the course list's search dialog is part of the module.
TEST_F(CourseScreensUi, TheSearchRevealsAPickedHitAndIgnoresOnePickedWhileContentsLoad) {
    if (!QFile::exists(QStringLiteral(":/HLVZizer/Screens/courses/CourseFindDialog.qml")))
        GTEST_SKIP() << "no search dialog in this build";
    auto ui = signedIn();
    // Set before the page is pushed, so that its request for the contents meets the delay. The 2.5
    // seconds are the time in which the first search is opened and a hit is picked.
    sim().addFault(
        {{"method", "GET"}, {"path", ".*/courses/detail/.*"}, {"action", "delay"}, {"delayMs", 2500}});
    openCourse(*ui);
    QQuickItem* page = ui->waitFor("course_detail_screen");
    ASSERT_TRUE(page);
    // The controller shows what the screen does not tell directly: whether the search counts as
    // open and which hit is highlighted.
    auto* state = page->property("controller").value<CourseDetailController*>();
    ASSERT_TRUE(state);

    // While the contents load the course itself can be found, but picking it does nothing.
    ui->key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(ui->waitFor("course_find_text_field", 5000));
    // Typed without accents, this has to match the course name "Tiếng Anh giao tiếp cơ bản".
    ui->type("course_find_text_field", "tieng anh giao tiep");
    clickPlaced(*ui, "course_find_result_course_101");
    // Waits for both the state and the field, since the dialog's items may outlast the moment the
    // state says closed.
    ASSERT_TRUE(waitUntil([&] { return !state->searchOpen() && !ui->find("course_find_text_field"); }, 5000));
    EXPECT_FALSE(state->highlight());

    // Loaded: a lesson of a closed chapter, picked from the results, is opened and tinted.
    ASSERT_TRUE(ui->waitFor("course_detail_chapter_tile_1012"));
    ui->click("course_detail_find_button");
    ASSERT_TRUE(ui->waitFor("course_find_text_field", 5000));
    EXPECT_EQ(ui->text("course_find_text_field"), "tieng anh giao tiep")
        << "the query did not survive closing";
    // The next text is typed to the window, not to a named field, so it arrives only if clearing
    // leaves the focus in the field.
    ui->click("course_find_clear");
    typeText(ui->window, "goi mon");
    clickPlaced(*ui, "course_find_result_lesson_10104");
    QQuickItem* row = ui->waitFor("course_detail_lesson_1012_10104", 5000);
    ASSERT_TRUE(row) << ui->text("course_find_text_field").toStdString() << " open " << state->searchOpen()
                     << " highlight "
                     << (state->highlight() ? state->highlight()->lessonId.value_or("-").toStdString()
                                            : "none");
    EXPECT_NEAR(backgroundOf(row).alphaF(), 0.1, 0.01);
}

// A failed load of the course's contents is no dead end: "Thử lại" loads it again.
TEST_F(CourseScreensUi, AFailedLoadOffersThuLai) {
    auto ui = signedIn();
    // With times at -1 the fault is not used up by requests. The retry below succeeds only because
    // clearFaults comes before the click.
    sim().addFault({{"method", "GET"},
                    {"path", ".*/courses/detail/.*"},
                    {"action", "status"},
                    {"status", 500},
                    {"times", -1}});
    openCourse(*ui);
    ASSERT_TRUE(ui->waitFor("course_detail_retry_button"));
    EXPECT_FALSE(ui->text("course_detail_message").isEmpty());
    ui->screenshot("course-detail-failed");
    sim().clearFaults();
    ui->click("course_detail_retry_button");
    EXPECT_TRUE(ui->waitFor("course_detail_chapter_tile_1012"));
    EXPECT_FALSE(ui->find("course_detail_retry_button"));
}

TEST_F(CourseScreensUi, ATakenOverSessionWhileTheCourseLoadsEndsAtTheNotice) {
    auto ui = signedIn();
    // The takeover comes after the sign-in and before the push, so the session is already lost
    // when the course page asks for its contents.
    sim().takeover(QStringLiteral("1001"));
    openCourse(*ui);
    ASSERT_TRUE(ui->waitFor("session_ended_notice"));
    // Depth 0 means that no pushed page is left: the course page was removed, not just covered by
    // the notice.
    ASSERT_TRUE(waitUntil([&] { return ui->shell().navigator()->depth() == 0; }));
}

// Both pages in both appearances, wide and narrow: nothing sticks out sideways. With HLV_SCREENSHOT_DIR set,
// each is saved as a picture to look at.
TEST_F(CourseScreensUi, BothPagesFitInBothAppearancesAndWidths) {
    for (const bool dark : {false, true}) {
        for (const int width : {1280, 480}) {
            // Gives tags such as "dark-480", which name the failing combination in messages and
            // keep the pictures apart.
            const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light").arg(width);
            auto ui = signedIn(dark);
            ui->resize(width, 800);
            // The layout follows a resize with some delay, so the edges are polled. Only left and
            // right are compared with the window, because the pages may run past the bottom and
            // scroll.
            const auto fitsAcross = [&](const QString& key) {
                QQuickItem* item = ui->waitFor(key);
                return item && waitUntil(
                                   [&] {
                                       const QRectF box =
                                           item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                                       return box.left() >= 0 && box.right() <= width;
                                   },
                                   3000);
            };
            // The lesson target opens chapter 1011 without a click, which leaves the lesson row
            // ready to be measured and then clicked.
            openCourse(*ui, CourseFindLocation{"101", CourseFindKind::lesson, "1011", "10101", std::nullopt});
            ASSERT_TRUE(ui->waitFor("course_detail_lesson_1011_10101")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("course_detail_find_button")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("course_detail_lesson_1011_10101")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("course_detail_chapter_1012")) << tag.toStdString();
            ui->screenshot("course-detail-" + tag);

            clickPlaced(*ui, "course_detail_lesson_1011_10101");
            ASSERT_TRUE(ui->waitFor("lesson_videos_screen")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("lesson_document_9101")) << tag.toStdString();
            EXPECT_TRUE(fitsAcross("lesson_video_101002")) << tag.toStdString();
            ui->screenshot("lesson-videos-" + tag);
        }
    }
}

} // namespace
