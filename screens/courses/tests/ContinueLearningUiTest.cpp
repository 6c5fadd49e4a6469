// The home screen's "Tiếp tục học" row in the real application against the simulator: what it shows, in
// both appearances and both widths, and a card opened from the keyboard to the player's resume prompt.
#include "testsupport/UiHarness.h"

#include "core/MediaEngine.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"
#include "screens/courses/CourseListScreenController.h"
#include "screens/player/PlayerScreenController.h"
#include "shell/RouteArgs.h"

#include <QAccessible>
#include <QSGRendererInterface>

using namespace hlv;
using namespace hlv::uitest;
using namespace std::chrono_literals;

namespace {

struct Seed {
    ProgressKey key;
    ResumeLabels labels;
    VideoDuration position, duration;
};

// Saved in this order (the last is the most recent). Course 107 is not one of the account's.
const Seed kSeeds[] = {
    {{kDemoUserId, "106", "106004"},
     {"Tiếng Nhật sơ cấp N5", "10603", "Bài 3: Mẫu câu です", "Buổi học dài: giới thiệu bản thân"},
     95s,
     10min + 30s},
    {{kDemoUserId, "107", "107001"},
     {"Kế toán doanh nghiệp thực hành", "10701", "Bài 1: Chứng từ kế toán", "Phân loại chứng từ"},
     12s,
     30s},
    {{kDemoUserId, "101", "101005"},
     {"Tiếng Anh giao tiếp cơ bản", "10104", "Bài 4: Gọi món ở nhà hàng", "Hội thoại dài ở nhà hàng"},
     200s,
     10min + 30s},
    {{kDemoUserId, "102", "102003"},
     {"Luyện thi IELTS 6.5+", "10203", "Bài 3: Viết Task 1", "Mô tả biểu đồ đường"},
     10s,
     30s},
    {{kDemoUserId, "104", "104003"},
     {"Kỹ năng thuyết trình tự tin", "10403", "Bài 3: Giọng nói và ánh mắt", "Luyện giọng trước gương"},
     12s,
     45s},
};

class ContinueLearningUi : public PlayerUiSimTest {
protected:
    // Positions and index entries as the player leaves them, in the platform the program starts on.
    static void seed(fakes::FakePlatform& platform) {
        auto store = std::make_shared<ProgressStore>(platform.preferences);
        QDateTime at(QDate(2026, 12, 17), QTime(20, 0), Qt::UTC);
        auto index = std::make_shared<ResumeIndex>(platform.applicationSupport->path() + "/resume-index",
                                                   [&at] { return at; });
        for (const Seed& s : kSeeds) {
            ResumeBook book(store, index);
            book.switchTo(s.key, s.labels);
            book.save(true, true, s.position, s.duration);
            at = at.addSecs(60);
        }
    }
    static CourseListScreenController* home(Ui& ui) {
        return qobject_cast<CourseListScreenController*>(ui.shell().gate()->pageState());
    }
    static QStringList shownVideos(Ui& ui) {
        QStringList ids;
        for (const ContinueCard& card : home(ui)->continueLearning()->cards())
            ids.append(card.videoId);
        return ids;
    }
    static QString accessibleName(QQuickItem* item) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // Tab until the row (its current card) has the keyboard.
    static bool tabToRow(Ui& ui) {
        QQuickItem* row = ui.find("continue_list");
        for (int n = 0; row && n < 20; ++n) {
            if (row->hasActiveFocus())
                return true;
            ui.key(Qt::Key_Tab);
        }
        return false;
    }

    fakes::FakePlatform platform;
};

TEST_F(ContinueLearningUi, TheRowShowsTheLatestVideosOfListedCoursesInBothAppearancesAndWidths) {
    seed(platform);
    for (const bool dark : {false, true}) {
        auto ui = signedIn(dark, &platform);
        ui->resize(1280, 800);
        QQuickItem* row = ui->waitFor("continue_list");
        ASSERT_TRUE(row);
        EXPECT_EQ(shownVideos(*ui), QStringList({"104003", "102003", "101005", "106004"}));
        EXPECT_TRUE(ui->find("continue_section_header"));
        EXPECT_TRUE(ui->find("course_list_section_header"));

        QQuickItem* card = ui->waitFor("continue_card_101_101005");
        ASSERT_TRUE(card);
        EXPECT_EQ(Ui::inside(card, "continue_card_title")->property("text").toString(),
                  "Hội thoại dài ở nhà hàng");
        EXPECT_EQ(Ui::inside(card, "continue_card_lesson")->property("text").toString(),
                  "Bài: Bài 4: Gọi món ở nhà hàng");
        EXPECT_EQ(Ui::inside(card, "continue_card_remaining")->property("text").toString(), "Còn 7:10");
        EXPECT_NEAR(Ui::inside(card, "continue_card_progress")->property("value").toDouble(), 200.0 / 630.0,
                    1e-9);
        EXPECT_EQ(accessibleName(card),
                  "Hội thoại dài ở nhà hàng, khóa Tiếng Anh giao tiếp cơ bản, còn 7:10");
        // The course's picture, from the same address as its card in the grid.
        QQuickItem* image = Ui::inside(card, "continue_card_image");
        EXPECT_EQ(image->property("source").toUrl().path(), "/images/avatars/tieng-anh.png");
        EXPECT_TRUE(waitUntil([&] { return image->property("status").toInt() == 1; }));

        // The row sits above the course section and inside the window at both widths.
        const QString tag = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const int width : {1280, 480}) {
            ui->resize(width, 800);
            ASSERT_TRUE(waitUntil([&] { return std::abs(row->width() - std::min(width, 1300)) < 1; }));
            const QRectF rowArea = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            QQuickItem* section = ui->find("course_list_section_header");
            EXPECT_LT(rowArea.bottom(), section->mapToScene(QPointF(0, 0)).y());
            EXPECT_LE(rowArea.right(), width);
            ui->screenshot(QStringLiteral("continue-%1-%2").arg(tag).arg(width));
        }
    }
}

TEST_F(ContinueLearningUi, NoEntriesNoSection) {
    auto ui = signedIn(false, &platform);
    ASSERT_TRUE(ui->waitFor("course_card_101"));
    EXPECT_FALSE(ui->find("continue_list"));
    EXPECT_FALSE(ui->find("continue_section_header"));
    EXPECT_EQ(home(*ui)->continueLearning()->count(), 0);
}

// Tab reaches the row, the arrows move along it, Enter opens the video and the resume prompt offers its
// place; back home, the video leads the row. The menu key takes a card off the list and keeps its position.
TEST_F(ContinueLearningUi, ACardOpensFromTheKeyboardAndTheMenuKeyTakesOneOff) {
    seed(platform);
    auto ui = signedIn(false, &platform);
    ui->resize(1280, 800);
    QQuickItem* row = ui->waitFor("continue_list");
    ASSERT_TRUE(row);
    ASSERT_TRUE(tabToRow(*ui));
    EXPECT_EQ(row->property("currentIndex").toInt(), 0);
    ui->key(Qt::Key_Right);
    ui->key(Qt::Key_Right);
    EXPECT_EQ(row->property("currentIndex").toInt(), 2);
    ui->screenshot("continue-keyboard-light-1280");
    ui->key(Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&] { return ui->shell().navigator()->currentRouteName() == routes::player; }));
    QQuickItem* prompt = ui->waitFor("video-resume-text", 40000);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->property("text").toString(),
              "Bạn đã xem đến 3:20. Bạn có muốn tiếp tục từ vị trí này không?");
    QQuickItem* screen = ui->find("player_screen");
    auto* page = qvariant_cast<PlayerScreenController*>(screen->property("controller"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->flow()->title(), "Hội thoại dài ở nhà hàng");
    ui->click("video-resume-accept");
    // Once the resume is over, leaving saves the place (while it runs, the player saves nothing).
    ASSERT_TRUE(waitUntil([&] {
        return page->flow()->playing() && !page->flow()->opening() && page->flow()->positionMs() >= 200'000;
    }));

    ui->shell().navigator()->pop();
    ASSERT_TRUE(ui->waitFor("continue_list"));
    ASSERT_TRUE(waitUntil([&] { return shownVideos(*ui).value(0) == "101005"; }))
        << shownVideos(*ui).join(' ').toStdString();

    // The keyboard comes back to the card it left; the menu key there: "Xóa khỏi danh sách".
    ui->find("home_screen")->forceActiveFocus();
    ASSERT_TRUE(tabToRow(*ui));
    ui->key(Qt::Key_Left);
    const QString current = shownVideos(*ui).value(row->property("currentIndex").toInt());
    EXPECT_EQ(current, "104003");
    ui->key(Qt::Key_Menu);
    QQuickItem* remove = ui->waitFor("continue_card_remove");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->property("text").toString(), "Xóa khỏi danh sách");
    ui->screenshot("continue-menu-light-1280");
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !shownVideos(*ui).contains(current); }));
    EXPECT_EQ(shownVideos(*ui), QStringList({"101005", "102003", "106004"}));
    ProgressStore store(platform.preferences);
    EXPECT_EQ(store.readProgress({kDemoUserId, "104", "104003"}), VideoDuration(12s)) << "the position stays";
}

} // namespace
