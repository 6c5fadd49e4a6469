/*
 * Runs the signed-in home page against the simulator: the course grid and its cards, loading and
 * retrying the list, the search over course contents, and the disk cache for avatars. A test
 * usually sets its faults, starts a window, signs in through the auth controller and then works
 * with key and mouse events. Outcomes are read from items found by object name, from the page's
 * controller and from the simulator's request log. Faults have to be in place before the request
 * they are meant for, and a log mark has to be taken before the action whose requests are counted.
 */
#include "testsupport/LogCapture.h"
#include "testsupport/UiHarness.h"

#include "app/ImageNetwork.h"
#include "screens/courses/CourseListScreenController.h"
#include "shell/RouteArgs.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace hlv;
using namespace hlv::uitest;

namespace {

// Path patterns for the simulator's faults. The open end covers whatever user id follows, such as
// /halvenor/api/courses/users/1001.
const QString kCourseList = QStringLiteral("/halvenor/api/courses/users/.*");
// Covers the contents of every course; a test that wants single courses to fail spells out their
// ids instead.
const QString kCourseDetail = QStringLiteral("/halvenor/api/courses/detail/.*");

class HomeScreen : public UiSimTest {
protected:
    // Signs in through the state holder and waits for the course grid.
    static QQuickItem* signInToGrid(Ui& ui) {
        // A missing sign-in page is only recorded, since this function returns a value and cannot
        // use ASSERT. Callers assert on the returned grid instead.
        EXPECT_TRUE(ui.waitFor("sign_in_screen"));
        ui.auth().signIn(kDemoUser, kDemoPassword, false);
        return ui.waitFor("course_list_grid");
    }
    // The cast gives null while the gate shows some other page. The tests dereference the result
    // directly, so they call this only once the grid is up.
    static CourseListScreenController* state(Ui& ui) {
        return qobject_cast<CourseListScreenController*>(ui.shell().gate()->pageState());
    }
    // Collects every match in the window, so a test can demand exactly one and notice a doubled
    // card or overlay.
    static QList<QQuickItem*> all(Ui& ui, const QString& key) {
        QList<QQuickItem*> items;
        Ui::visit(ui.window->contentItem(), [&](QQuickItem* item) {
            if (item->objectName() == key)
                items.append(item);
        });
        return items;
    }
    // Lists the avatar paths logged after the mark. Repeats are kept, so an image fetched twice
    // counts twice.
    static QStringList avatarRequests(qint64 since) {
        QStringList paths;
        for (const QJsonValue& entry : sim().requests(since))
            if (entry["path"].toString().startsWith("/images/avatars/"))
                paths.append(entry["path"].toString());
        return paths;
    }
    // One list entry in the service's own field names. The watched figures are fixed, which is why
    // the cards read "3/10 video", and without an avatar the card has to show its placeholder.
    static QJsonObject course(const char* id, const char* name, int ratio, int pause, int duration,
                              const QString& avatar = {}) {
        return {{"IDCourses", id},      {"Name", name},      {"TrainerName", "Cô Lan"},
                {"LinkAvatar", avatar}, {"VideoWatched", 3}, {"TotalVideo", 10},
                {"Ratio", ratio},       {"Pause", pause},    {"Duration", duration}};
    }
};

TEST_F(HomeScreen, TheGridTakesColumnsByWidthAndACardOpensItsCourse) {
    for (const bool dark : {false, true}) {
        auto ui = start(dark);
        QQuickItem* grid = signInToGrid(*ui);
        ASSERT_TRUE(grid);
        // The grid can be there before its cards, so the measuring starts only when the first
        // course has its card.
        ASSERT_TRUE(waitUntil([&] { return all(*ui, "course_card_101").size() == 1; }));

        // Width of the window → columns: (min(width, 1300) − 32) / 436, rounded up.
        struct Case {
            int width;
            int columns;
        };
        // Worked through: 1280 gives 1248/436 = 2.86, so 3; 1800 is capped at 1300 and gives
        // 1268/436 = 2.91, so 3; 900 gives 1.99, so 2; 480 gives 1.03, so 2; 400 gives 0.84, so 1.
        for (const Case c : {Case{1280, 3}, Case{1800, 3}, Case{900, 2}, Case{480, 2}, Case{400, 1}}) {
            ui->resize(c.width, 800);
            // The margins of 32 and a gap of 16 between neighbouring columns come off before
            // dividing. At 1280 with 3 columns a card is (1280 − 32 − 32) / 3 = 405.3 wide, at 480
            // with 2 columns (480 − 32 − 16) / 2 = 216.
            const double cardWidth =
                (std::min(c.width, 1300) - 32 - 16 * (c.columns - 1)) / double(c.columns);
            QQuickItem* first = nullptr;
            EXPECT_TRUE(waitUntil(
                [&] {
                    first = ui->find("course_card_101");
                    // Column count and card width have to agree in the same poll, because the
                    // cards may still have their old width when the count changes. The 1.5 pixels
                    // allow for rounding.
                    return grid->property("columns").toInt() == c.columns && first &&
                           std::abs(first->width() - cardWidth) < 1.5;
                },
                3000))
                << c.width << ": " << grid->property("columns").toInt() << " columns, card "
                << (first ? first->width() : 0);
            EXPECT_EQ(first ? first->height() : 0, 330);
        }
        const QString tag = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const int width : {1280, 480}) {
            ui->resize(width, 800);
            ui->screenshot(QStringLiteral("home-%1-%2").arg(tag).arg(width));
            ui->click("course_list_find_button");
            ASSERT_TRUE(ui->waitFor("course_find_text_field"));
            // The search keeps its query when closed, so the second width finds "tieng" already
            // there. Typing it again would change the query.
            if (ui->text("course_find_text_field").isEmpty())
                typeText(ui->window, "tieng");
            ASSERT_TRUE(ui->waitFor("course_find_result_course_101"));
            ui->screenshot(QStringLiteral("search-%1-%2").arg(tag).arg(width));
            ui->key(Qt::Key_Escape);
            // The dialog must be closed before the next step, which clicks on the page beneath it.
            ASSERT_TRUE(waitUntil([&] { return !state(*ui)->searchOpen(); }));
        }

        ui->resize(1280, 800);
        ui->click("course_card_102");
        ASSERT_TRUE(
            waitUntil([&] { return ui->shell().navigator()->currentRouteName() == routes::courseDetail; }));
    }
}

// Figures as the service sends them: a ratio over 100 and a negative one, a paused course, no hours.
TEST_F(HomeScreen, CardsShowTheFiguresAsSent) {
    // Each course covers several edges: the first is over 100 percent, paused and without hours,
    // the second is below zero, running and has 12 hours.
    QJsonArray list{course("1", "Khóa một", 150, 1, 0), course("2", "Khóa hai", -20, 0, 12)};
    sim().addFault({{"method", "GET"},
                    {"path", kCourseList},
                    {"action", "status"},
                    {"status", 200},
                    {"times", -1},
                    {"contentType", "application/json"},
                    {"body", QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}});
    auto ui = start();
    ASSERT_TRUE(signInToGrid(*ui));
    ASSERT_TRUE(waitUntil([&] { return all(*ui, "course_card_2").size() == 1; }));
    QQuickItem* one = ui->find("course_card_1");
    QQuickItem* two = ui->find("course_card_2");

    // The text shows the ratio as sent while the bar is held between 0 and 1, so 150 fills it
    // completely and -20 leaves it empty. The clock flag is false for a duration of 0, where both
    // the icon and the hours are hidden.
    struct Expect {
        QQuickItem* card;
        const char* ratio;
        double fill;
        const char* videos;
        bool clock;
    };
    for (const Expect e : {Expect{one, "150%", 1.0, "3/10 video · Tạm dừng", false},
                           Expect{two, "-20%", 0.0, "3/10 video", true}}) {
        ASSERT_TRUE(e.card);
        EXPECT_EQ(Ui::inside(e.card, "course_card_ratio_text")->property("text").toString(), e.ratio);
        // Comparing doubles exactly is fine here, since both expected fills are the ends of the
        // range.
        EXPECT_EQ(Ui::inside(e.card, "course_card_ratio")->property("fraction").toDouble(), e.fill);
        EXPECT_EQ(Ui::inside(e.card, "course_card_videos")->property("text").toString(), e.videos);
        EXPECT_EQ(Ui::inside(e.card, "course_card_clock")->isVisible(), e.clock);
        EXPECT_EQ(Ui::inside(e.card, "course_card_duration")->isVisible(), e.clock);
        // No image address: the placeholder.
        EXPECT_TRUE(Ui::inside(e.card, "course_card_placeholder")->isVisible());
    }
    EXPECT_EQ(Ui::inside(two, "course_card_duration")->property("text").toString(), "12+ giờ");
    // Upper-casing has to handle the Vietnamese letters as well: "Khóa một" becomes "KHÓA MỘT".
    EXPECT_EQ(Ui::inside(one, "course_card_name")->property("text").toString(), "KHÓA MỘT");
}

TEST_F(HomeScreen, AFailedListOffersRetryAndAnEmptyListSaysSo) {
    // No times value is given, so the fault meets the first request only and the retry gets the
    // real list without clearFaults.
    sim().addFault(
        {{"method", "GET"}, {"path", kCourseList}, {"action", "status"}, {"status", 500}, {"body", "oops"}});
    auto ui = start();
    // Signs in by hand, because signInToGrid would wait for a grid that cannot come up while the
    // list fails.
    ASSERT_TRUE(ui->waitFor("sign_in_screen"));
    ui->auth().signIn(kDemoUser, kDemoPassword, false);
    ASSERT_TRUE(ui->waitFor("course_list_retry_button"));
    EXPECT_FALSE(ui->text("course_list_failed_message").isEmpty());
    ui->click("course_list_retry_button");
    ASSERT_TRUE(ui->waitFor("course_list_grid"));

    // Added only now, after the good list has loaded, so that it answers the reload started by F5.
    sim().addFault({{"method", "GET"},
                    {"path", kCourseList},
                    {"action", "status"},
                    {"status", 200},
                    {"contentType", "application/json"},
                    {"body", "[]"}});
    ui->key(Qt::Key_F5);
    ASSERT_TRUE(ui->waitFor("course_list_empty"));
    EXPECT_EQ(ui->text("course_list_empty"), "Bạn chưa đăng ký khóa học nào.");
}

// Pulling the grid down past its top asks for the list again, and the next search asks for the contents
// again (the refresh dropped them).
TEST_F(HomeScreen, PullingTheGridRefreshesAndTheNextSearchReloadsTheContents) {
    auto ui = start();
    QQuickItem* grid = signInToGrid(*ui);
    ASSERT_TRUE(grid);
    // The contents must be Ready before the pull. Otherwise finding them Idle afterwards would not
    // prove that the refresh dropped them.
    ui->click("course_list_find_button");
    ASSERT_TRUE(waitUntil([&] {
        return state(*ui)->courses()->contentStatus() == CourseListController::ContentStatus::Ready;
    }));
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state(*ui)->searchOpen(); }));

    // Marked before the drag, so the list request made at sign-in cannot pass for the refresh.
    const qint64 since = sim().lastRequest();
    const QPoint top = grid->mapToScene(QPointF(grid->width() / 2, 140)).toPoint();
    QTest::mousePress(ui->window, Qt::LeftButton, Qt::NoModifier, top);
    // Thirty moves of 12 pixels, 16 ms apart, make a drag of 360 pixels in about half a second.
    // The small steps let the grid follow it as a pull instead of seeing one jump.
    for (int step = 1; step <= 30; ++step)
        QTest::mouseMove(ui->window, top + QPoint(0, step * 12), 16);
    QTest::mouseRelease(ui->window, Qt::LeftButton, Qt::NoModifier, top + QPoint(0, 360), 16);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& entry : sim().requests(since))
                if (entry["path"].toString() == "/halvenor/api/courses/users/1001")
                    return true;
            return false;
        },
        5000))
        << "the pull did not refresh";
    // Both conditions are needed: Loaded says that the refresh is over, Idle that the contents
    // gathered by the first search are gone.
    ASSERT_TRUE(waitUntil([&] {
        return state(*ui)->courses()->status() == CourseListController::Status::Loaded &&
               state(*ui)->courses()->contentStatus() == CourseListController::ContentStatus::Idle;
    }));

    // A new mark, so that the content requests of the first search are not counted for the second.
    const qint64 beforeSearch = sim().lastRequest();
    ui->key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(ui->waitFor("course_find_text_field"));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& entry : sim().requests(beforeSearch))
                if (entry["path"].toString().startsWith("/halvenor/api/courses/detail/"))
                    return true;
            return false;
        },
        5000));
}

// A refresh that finds the session taken over ends it through the shell's notice.
TEST_F(HomeScreen, ASessionTakenOverEndsTheScreen) {
    auto ui = start();
    ASSERT_TRUE(signInToGrid(*ui));
    // The takeover comes after the grid is up, so the loss is met by the F5 reload and not by the
    // sign-in.
    sim().takeover(QStringLiteral("1001"));
    ui->key(Qt::Key_F5);
    ASSERT_TRUE(ui->waitFor("session_ended_notice", 10000));
    EXPECT_EQ(ui->auth().status(), AuthController::Status::SessionEnded);
}

// Results replaced while the list still builds rows for the last ones (a query typed fast) leave no row
// request behind: nothing is cancelled out of range.
TEST_F(HomeScreen, ResultsReplacedWhileRowsAreBuiltLeaveNoRequestBehind) {
    auto ui = start();
    ASSERT_TRUE(signInToGrid(*ui));
    // Idle shows that signing in alone does not fetch the contents. They start with the search
    // below, so results also change while the typing goes on.
    ASSERT_TRUE(waitUntil(
        [&] { return state(*ui)->courses()->contentStatus() == CourseListController::ContentStatus::Idle; }));
    ui->find("home_screen")->forceActiveFocus();
    ui->key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(ui->waitFor("course_find_text_field"));
    // Starts just before the typing, so messages from start-up and sign-in are not collected.
    testsupport::LogCapture log;
    const QStringList queries = {"b", "bai 1", "a", "tieng anh", "o", "x", "video", "c", "chuong 2", "n"};
    // Six rounds of ten queries make 60 replacements. Even rounds pause 30 ms after each query and
    // odd ones 5 ms, so the results are swapped at different points of the row building.
    for (int round = 0; round < 6; ++round) {
        for (const QString& query : queries) {
            // Select all and delete pass through an empty query, so each round also takes the list
            // from filled to empty and back.
            ui->key(Qt::Key_A, Qt::ControlModifier);
            ui->key(Qt::Key_Backspace);
            typeText(ui->window, query);
            // A moment: the list asks for its next rows, and the next query replaces the results under it.
            QTest::qWait(round % 2 ? 5 : 30);
        }
    }
    // Gives messages caused by the last replacement time to arrive before the log is read.
    QTest::qWait(300);
    EXPECT_FALSE(log.contains(QStringLiteral("DelegateModel::cancel")))
        << log.lines().join('\n').toStdString();
}

// One continuous session in which each part starts from the state the part before it left: focus,
// query, results and cursor.
TEST_F(HomeScreen, SearchOpensOnceFollowsTheContentsAndKeepsItsQuery) {
    // The contents arrive late, so the search starts with the course entries only.
    sim().addFault(
        {{"method", "GET"}, {"path", kCourseDetail}, {"action", "delay"}, {"delayMs", 4000}, {"times", 6}});
    auto ui = start();
    ASSERT_TRUE(signInToGrid(*ui));
    ui->find("home_screen")->forceActiveFocus();

    ui->key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(ui->waitFor("course_find_text_field"));
    ui->key(Qt::Key_F, Qt::ControlModifier);
    // Without the pause, a second overlay that takes a moment to appear would be missed by the
    // count.
    QTest::qWait(200);
    EXPECT_EQ(all(*ui, "course_find_overlay").size(), 1);
    ASSERT_TRUE(
        waitUntil([&] { return ui->focused() && ui->focused()->objectName() == "course_find_text_field"; }));

    // A course title typed without accents is found at once; a video waits for the contents.
    typeText(ui->window, "tieng anh");
    EXPECT_TRUE(ui->waitFor("course_find_result_course_101", 2000));
    QQuickItem* bar = ui->find("course_find_loading");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->height(), 2);
    ui->click("course_find_clear");
    EXPECT_EQ(ui->text("course_find_text_field"), "");
    EXPECT_EQ(ui->text("course_find_hint_text"), "Nhập từ khóa để tìm trong nội dung khóa học.");
    // The next text is typed to the window, so the focus has to be back in the field after the
    // click on the clear button.
    EXPECT_TRUE(waitUntil(
        [&] { return ui->focused() && ui->focused()->objectName() == "course_find_text_field"; }, 2000));
    // These words match no course title, only a video. Until the contents arrive there is nothing
    // to list, and the hint says that more is loading.
    typeText(ui->window, "truoc guong");
    EXPECT_TRUE(waitUntil(
        [&] { return ui->text("course_find_hint_text") == "Đang tải thêm nội dung khóa học…"; }, 2000))
        << ui->text("course_find_hint_text").toStdString();
    ui->screenshot("search-loading");
    // Nothing is typed in between: the open result list has to grow by itself once the answers,
    // delayed by 4 seconds, are in.
    ASSERT_TRUE(ui->waitFor("course_find_result_video_104003", 10000)) << "the results did not grow";
    EXPECT_FALSE(ui->find("course_find_loading"));
    ui->screenshot("search-results");

    // Closed and opened again: the same query and its results at once, the cursor after the text.
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state(*ui)->searchOpen(); }));
    ui->click("course_list_find_button");
    ASSERT_TRUE(ui->waitFor("course_find_result_video_104003", 2000));
    QQuickItem* field = ui->waitFor("course_find_text_field");
    EXPECT_EQ(field->property("text").toString(), "truoc guong");
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    // Moved to the start on purpose, so that the shortcut has something to change. It must put the
    // cursor behind the text again, at 11, the length of "truoc guong".
    field->setProperty("cursorPosition", 0);
    ui->key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 11);

    // Down then Enter picks the next row and opens its course at that entry.
    std::optional<CourseDetailRouteArgs> pushed;
    // Replaces the real course route with one that records its arguments and returns the not-found
    // page, so the test sees what was handed over without building a course page.
    ui->shell().navigator()->addRoute(routes::courseDetail,
                                      [&pushed](const QVariant& arguments, RouteCloser) {
                                          pushed = arguments.value<CourseDetailRouteArgs>();
                                          return RoutePage{QUrl(Navigator::kNotFound), {}, {}};
                                      });
    const auto results = state(*ui)->find()->results()->results();
    ASSERT_GE(results.size(), 1);
    // The first row is the current one to begin with, so Down moves to index 1. With a single
    // result the minimum gives 0 and that row stays picked.
    const CourseFindEntry expected = results.at(std::min<qsizetype>(1, results.size() - 1));
    ui->key(Qt::Key_Down);
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pushed.has_value(); }));
    EXPECT_EQ(pushed->course.id, expected.course.id);
    EXPECT_EQ(pushed->target, std::optional<CourseFindLocation>(expected.location));
    EXPECT_EQ(pushed->session.idUser, "1001");
    EXPECT_FALSE(state(*ui)->searchOpen());
}

TEST_F(HomeScreen, TwoCoursesWithoutContentsShowTheBannerAndRetryFetchesThem) {
    // Only courses 101 and 102 fail, which is where the 2 in the banner comes from. With times at
    // -1 they go on failing until the faults are cleared.
    sim().addFault({{"method", "GET"},
                    {"path", "/halvenor/api/courses/detail/101/.*"},
                    {"action", "status"},
                    {"status", 500},
                    {"body", "x"},
                    {"times", -1}});
    sim().addFault({{"method", "GET"},
                    {"path", "/halvenor/api/courses/detail/102/.*"},
                    {"action", "status"},
                    {"status", 500},
                    {"body", "x"},
                    {"times", -1}});
    auto ui = start();
    ASSERT_TRUE(signInToGrid(*ui));
    ui->click("course_list_find_button");
    ASSERT_TRUE(ui->waitFor("course_find_banner"));
    EXPECT_EQ(ui->text("course_find_banner_message"), "Chưa tải được nội dung của 2 khóa học.");
    ui->screenshot("search-banner");

    sim().clearFaults();
    ui->click("course_find_retry");
    ASSERT_TRUE(waitUntil([&] { return !ui->find("course_find_banner"); }));
    // The lesson belongs to course 101, whose contents could not be loaded before, so finding it
    // proves that the retry fetched them.
    ui->type("course_find_text_field", "chao hoi");
    EXPECT_TRUE(ui->waitFor("course_find_result_lesson_10101", 5000));
}

// The second start takes the avatars from the disk cache: the site sees no second request for them.
TEST_F(HomeScreen, TheSecondStartShowsTheAvatarsFromTheDiskCache) {
    // A cache folder of this test's own (other tests load the same avatars meanwhile).
    QTemporaryDir cacheHome;
    ASSERT_TRUE(cacheHome.isValid());
    // Has to be set before the first start, as the cache folder is derived from it. The last check
    // of the test confirms that it was used.
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    // Counts images with status 1, which is Image.Ready in Qt Quick.
    const auto imagesReady = [](Ui& ui) {
        const QList<QQuickItem*> images = all(ui, "course_card_image");
        int ready = 0;
        for (QQuickItem* image : images)
            ready += image->property("status").toInt() == 1 ? 1 : 0;
        return ready;
    };
    // Course 105 has the avatar that cannot be loaded. Status 3 is Image.Error; asking for it as
    // well as the placeholder keeps an image that is still loading from counting as failed.
    const auto placeholderShown = [](Ui& ui) {
        QQuickItem* broken = ui.find("course_card_105");
        QQuickItem* placeholder = broken ? Ui::inside(broken, "course_card_placeholder") : nullptr;
        QQuickItem* image = broken ? Ui::inside(broken, "course_card_image") : nullptr;
        return placeholder && placeholder->isVisible() && image && image->property("status").toInt() == 3;
    };

    qint64 since = sim().lastRequest();
    {
        // The window lives only inside this block. It is gone before the second start, which then
        // cannot take pictures from the first one's memory.
        auto ui = start();
        ASSERT_TRUE(signInToGrid(*ui));
        ASSERT_TRUE(waitUntil([&] { return imagesReady(*ui) == 5 && placeholderShown(*ui); }));
    }
    // Five images that load and one that fails make six requests.
    EXPECT_EQ(avatarRequests(since).size(), 6);

    // Marked again between the two starts, so only requests from the second one are compared.
    since = sim().lastRequest();
    {
        auto ui = start();
        ASSERT_TRUE(signInToGrid(*ui));
        ASSERT_TRUE(waitUntil([&] { return imagesReady(*ui) == 5 && placeholderShown(*ui); }));
    }
    // Only the image that failed is asked for again.
    EXPECT_EQ(avatarRequests(since), QStringList{"/images/avatars/khong-ton-tai.png"});
    EXPECT_TRUE(ImageNetworkFactory::defaultDirectory().startsWith(cacheHome.path()));
}

} // namespace
