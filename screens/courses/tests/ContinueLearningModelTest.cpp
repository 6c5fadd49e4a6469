// The home screen's "Tiếp tục học" row, without a window: which entries it shows and in what order, its
// texts, and how it follows the index, the course list and the navigator.
#include "screens/courses/ContinueLearningModel.h"
#include "screens/courses/CourseListScreenController.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "testsupport/Fakes.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

// The avatar address is built from the id, so a test can tell which course a card took its picture
// from.
CourseSummary course(const QString& id, const QString& name) {
    CourseSummary c;
    c.id = id;
    c.name = name;
    c.avatarUrl = QStringLiteral("https://hlv.example/images/") + id + QStringLiteral(".png");
    return c;
}

// The entry carries its own course name, "Tên cũ", which differs from the names in the course
// lists, so a card that used the wrong source would show it. The default duration is 630 seconds.
ResumeEntry entry(const QString& courseId, const QString& videoId, VideoDuration position,
                  VideoDuration duration = 10min + 30s) {
    return ResumeEntry{courseId,
                       videoId,
                       {QStringLiteral("Tên cũ"), QStringLiteral("L") + videoId,
                        QStringLiteral("Bài ") + videoId, QStringLiteral("Video ") + videoId},
                       duration,
                       position,
                       {}};
}

// Reduces the cards to their video ids, so that one comparison checks both the selection and the
// order.
QStringList videoIds(const QList<ContinueCard>& cards) {
    QStringList ids;
    for (const ContinueCard& card : cards)
        ids.append(card.videoId);
    return ids;
}

// Feeds build 14 entries, 12 usable and 2 that must be dropped, and checks the limit of ten, the
// dropped list and every text of the first card.
TEST(ContinueLearningRow, ShowsListedCoursesInTheIndexOrderUpToTen) {
    const QList<CourseSummary> courses{course("101", "Tiếng Anh giao tiếp cơ bản"),
                                       course("106", "Tiếng Nhật sơ cấp N5")};
    QList<ResumeEntry> entries;
    // Even numbers belong to course 106 and odd ones to 101, which is why the first card, video 0,
    // carries the name and picture of 106.
    for (int n = 0; n < 12; ++n)
        entries.append(entry(n % 2 ? "101" : "106", QString::number(n), 30s));
    // The order becomes 0, 1, 2, gone-course, 3, gone-position, 4 and so on. Both unusable entries
    // lie among the first ten, so the test would fail if they used up places on the row.
    entries.insert(3, entry("107", "gone-course", 30s));
    entries.insert(5, entry("101", "gone-position", 30s));

    // An empty result means that no position is stored for the entry. Video 0 gets 2 minutes
    // instead of the 30 seconds in its entry, so the card shows which of the two was used.
    const auto positionOf = [](const ResumeEntry& e) -> std::optional<VideoDuration> {
        if (e.videoId == "gone-position")
            return std::nullopt;
        return e.videoId == "0" ? VideoDuration(2min) : e.position; // the store's position wins
    };
    const ContinueLearningModel::Built built = ContinueLearningModel::build(entries, courses, positionOf);
    EXPECT_EQ(videoIds(built.cards), QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // Only the unusable entries are reported as dropped. Videos 10 and 11 are merely cut off by
    // the limit and must not appear here.
    ASSERT_EQ(built.dropped.size(), 2);
    EXPECT_EQ(built.dropped[0].videoId, "gone-course");
    EXPECT_EQ(built.dropped[1].videoId, "gone-position");

    const ContinueCard& first = built.cards.first();
    EXPECT_EQ(first.title, "Video 0");
    EXPECT_EQ(first.lessonLine, "Bài: Bài 0");
    EXPECT_EQ(first.courseName, "Tiếng Nhật sơ cấp N5") << "the course list's name";
    EXPECT_EQ(first.avatarUrl, "https://hlv.example/images/106.png");
    // Two minutes of 10:30 are 120 of 630 seconds, which leaves 510 seconds, or 8:30.
    EXPECT_DOUBLE_EQ(first.progress, 120.0 / 630.0);
    EXPECT_EQ(first.remaining, "Còn 8:30");
    EXPECT_EQ(first.accessibleName, "Video 0, khóa Tiếng Nhật sơ cấp N5, còn 8:30");
}

TEST(ContinueLearningRow, TextsOfOneCard) {
    struct Case {
        VideoDuration duration, position;
        const char* remaining;
        double progress;
    };
    // The second case leaves 7205 - 4 = 7201 seconds, which brings in the hour field. In the
    // third, 60 - 90 is negative, so the text stops at 0:00 and the progress at 1. A zero duration
    // gives no text and a progress of 0 instead of a division by zero.
    for (const Case& c :
         {Case{10min + 30s, 30s, "Còn 10:00", 30.0 / 630.0}, Case{2h + 5s, 4s, "Còn 2:00:01", 4.0 / 7205.0},
          Case{60s, 90s, "Còn 0:00", 1.0}, // a position past a changed duration
          Case{0s, 30s, "", 0.0}}) {       // the duration never became known
        EXPECT_EQ(ContinueLearningModel::remainingText(c.duration, c.position), c.remaining);
        // No position lookup is passed, so the position in the entry itself counts.
        const auto built = ContinueLearningModel::build({entry("106", "v", c.position, c.duration)},
                                                        {course("106", "N5")}, {});
        ASSERT_EQ(built.cards.size(), 1);
        EXPECT_DOUBLE_EQ(built.cards[0].progress, c.progress);
    }
    // An empty remaining text also leaves out the ", còn" part of the accessible name.
    EXPECT_EQ(ContinueLearningModel::accessibleNameOf("Katakana", "N5", ""), "Katakana, khóa N5");

    // Missing names: the entry's course name when the list has none, no lesson line, a plain title.
    ResumeEntry bare{"106", "v", {"Tiếng Nhật", {}, {}, {}}, 60s, 10s, {}};
    const auto built = ContinueLearningModel::build({bare}, {course("106", "")}, {});
    ASSERT_EQ(built.cards.size(), 1);
    EXPECT_EQ(built.cards[0].courseName, "Tiếng Nhật");
    EXPECT_EQ(built.cards[0].lessonLine, "");
    EXPECT_EQ(built.cards[0].title, "Video");
}

// The row over a real index and position store, with the navigator the home screen lives under.
class ContinueLearningModelTest : public ::testing::Test {
protected:
    // The player route records its arguments so that tests can inspect what was pushed. The pages
    // returned are stubs, as no window is shown.
    void SetUp() override {
        navigator.addRoute(routes::player, [this](const QVariant& arguments, RouteCloser) {
            pushes.append(arguments.value<PlayerRouteArgs>());
            return RoutePage{QUrl(QStringLiteral("qrc:/none.qml")), {}, {}};
        });
        navigator.addRoute(routes::profile, [](const QVariant&, RouteCloser) {
            return RoutePage{QUrl(QStringLiteral("qrc:/none.qml")), {}, {}};
        });
    }
    // One save reaches both the position store and the index. The clock then moves on 10 seconds,
    // so that successive saves have distinct times and "latest first" is well defined. The
    // duration is fixed at 10 minutes, so a position of 60 seconds leaves 9:00.
    void save(const ProgressKey& key, VideoDuration position, const QString& name) {
        ResumeBook book(store, index);
        book.switchTo(key, ResumeLabels{"", "L", "Bài", name});
        book.save(true, true, position, 10min);
        clock = clock.addSecs(10);
    }

    // The directory and the clock are declared before the index, which uses both, so they are
    // constructed before it and destroyed after it.
    QTemporaryDir dir;
    QDateTime clock = QDateTime(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
    std::shared_ptr<ResumeIndex> index =
        std::make_shared<ResumeIndex>(dir.path() + "/resume-index", [this] { return clock; });
    std::shared_ptr<ProgressStore> store =
        std::make_shared<ProgressStore>(std::make_shared<fakes::MemoryPreferencesStore>());
    Navigator navigator{nullptr};
    QList<PlayerRouteArgs> pushes;
    std::shared_ptr<const QList<CourseSummary>> courses =
        std::make_shared<const QList<CourseSummary>>(QList<CourseSummary>{
            course("101", "Tiếng Anh giao tiếp cơ bản"), course("106", "Tiếng Nhật sơ cấp N5")});
};

TEST_F(ContinueLearningModelTest, ShowsNothingUntilTheCourseListIsLoadedThenDropsWhatIsNotListed) {
    save({"1001", "106", "106004"}, 60s, "Dài");
    save({"1001", "107", "107001"}, 60s, "Không còn");
    ContinueLearningModel model("1001", index, store, &navigator);
    // The tester follows the model's signals and aborts the test if they do not match its rows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.refresh();
    // A refresh before the course list arrives must not treat every entry as unlisted and drop it;
    // the card of 106004 appearing below shows that its entry survived.
    EXPECT_EQ(model.count(), 0);
    model.showCourses(courses);
    EXPECT_EQ(videoIds(model.cards()), QStringList({"106004"}));
    EXPECT_EQ(index->entries("1001").size(), 1) << "the entry of course 107 is dropped";
    EXPECT_EQ(store->readProgress({"1001", "107", "107001"}), VideoDuration(60s)) << "its position stays";
}

TEST_F(ContinueLearningModelTest, WaitsWhileCoveredAndRefreshesWhenTheHomeScreenComesBack) {
    save({"1001", "106", "106004"}, 60s, "Dài");
    auto* model = new ContinueLearningModel("1001", index, store, &navigator);
    UserSession session;
    session.idUser = QStringLiteral("1001");
    CourseListScreenController home(session, nullptr, nullptr, &navigator, {}, model);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The navigator has no page pushed yet, so the row counts as on top and fills at once.
    model->showCourses(courses);
    ASSERT_EQ(model->count(), 1);

    // Enter opens the card's video with its names, as the lesson screen would.
    model->open(0);
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0].userId, "1001");
    EXPECT_EQ(pushes[0].courseId, "106");
    EXPECT_EQ(pushes[0].videoId, "106004");
    EXPECT_EQ(pushes[0].videoTitle, "Dài");
    EXPECT_EQ(pushes[0].courseName, "Tiếng Nhật sơ cấp N5");
    EXPECT_EQ(pushes[0].lessonName, "Bài");
    // The pushed player now covers the home screen, which puts the row into its waiting state.
    EXPECT_FALSE(model->onTop());

    // Saves made under the player wait; coming back shows them, the latest first.
    save({"1001", "101", "101005"}, 90s, "Nhà hàng");
    save({"1001", "106", "106004"}, 120s, "Dài");
    EXPECT_EQ(videoIds(model->cards()), QStringList({"106004"}));
    EXPECT_EQ(model->cards()[0].remaining, "Còn 9:00");
    navigator.pop();
    EXPECT_TRUE(model->onTop());
    EXPECT_EQ(videoIds(model->cards()), QStringList({"106004", "101005"}));
    EXPECT_EQ(model->cards()[0].remaining, "Còn 8:00");

    // "Xóa khỏi danh sách": the entry goes, the position stays, and a new save brings it back.
    model->remove(0);
    EXPECT_EQ(videoIds(model->cards()), QStringList({"101005"}));
    EXPECT_EQ(store->readProgress({"1001", "106", "106004"}), VideoDuration(120s));
    // The row is on top now, so this save shows at once, without a pop in between.
    save({"1001", "106", "106004"}, 180s, "Dài");
    EXPECT_EQ(videoIds(model->cards()), QStringList({"106004", "101005"}));

    // Another account's saves are not this row's.
    save({"1002", "101", "101001"}, 90s, "Của người khác");
    EXPECT_EQ(model->count(), 2);
    // Rows 7 and -1 lie outside the list and are ignored, so the only push is still the one from
    // open(0).
    model->open(7);
    model->remove(-1);
    EXPECT_EQ(pushes.size(), 1);
}

} // namespace
