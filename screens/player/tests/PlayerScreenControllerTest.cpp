// The player page's own rules without a window: the contents filter and marking, the speed menu's values.
#include "screens/player/CourseContentsPanelController.h"
#include "screens/player/PlayerControlsController.h"

#include <gtest/gtest.h>

using namespace hlv;

namespace {

// The second chapter gets no duration and the lessons differ in their mix of rows, so the tests
// below can tell the variants apart by id. Changing a name or an order here changes their expected
// strings.
QList<Chapter> course() {
    auto lesson = [](QString id, QString title) {
        Lesson l;
        l.id = id;
        l.title = title;
        return l;
    };
    Lesson greetings = lesson("1", "Bài 1: Chào hỏi");
    // The last value is the view count: v1's 1 gives the warning icon in the marking test, while
    // v2's 2 gives way to the icon of the current video.
    greetings.videos = {LessonVideo{"v1", "101", "1", "Lời chào", "05:00", 1},
                        LessonVideo{"v2", "101", "1", "Giới thiệu tên", "", 2}};
    // The last value marks a document as already downloaded, so d2 is dimmed even when no ids of
    // opened documents are passed in.
    greetings.documents = {LessonDocument{"d1", "Từ vựng", "https://x/1.pdf", false},
                           LessonDocument{"d2", "Bài tập", "https://x/2.pdf", true}};
    Lesson directions = lesson("2", "Bài 2: Hỏi đường");
    directions.videos = {LessonVideo{"v3", "101", "2", "Hỏi đường trong thành phố", "", 0}};
    // Both this title and its video's name contain "chợ", and no other lesson, video or document
    // does, so that filter empties the first chapter.
    Lesson market = lesson("3", "Bài 3: Đi chợ");
    market.videos = {LessonVideo{"v4", "101", "3", "Mặc cả ở chợ", "", 0}};
    Chapter first;
    first.id = "c1";
    first.name = "Làm quen";
    first.duration = "1 giờ";
    first.lessons = {greetings, directions};
    Chapter second;
    second.id = "c2";
    second.name = "Mua sắm";
    second.lessons = {market};
    return {first, second};
}

// The ids left by a filter, chapter by chapter, as "number:id,id|number:id".
QString kept(const QVariantList& chapters) {
    QStringList parts;
    for (const QVariant& chapter : chapters) {
        QStringList ids;
        // Rows of all lessons in a chapter run together, so v3 from the second lesson follows d2
        // with only a comma between them.
        for (const QVariant& lesson : chapter.toMap()["lessons"].toList())
            for (const QVariant& row : lesson.toMap()["rows"].toList())
                ids.append(row.toMap()["id"].toString());
        // The number comes from the map and not from the loop, which is how "2:v4" proves that a
        // chapter keeps its number when it is the only one left.
        parts.append(chapter.toMap()["number"].toString() + ":" + ids.join(','));
    }
    // An empty list gives an empty string. A chapter kept without rows would give "1:" instead and
    // fail the case that expects nothing.
    return parts.join('|');
}

TEST(CourseContentsFilter, KeepsRowsByTheirNameOrTheirLessonsTitle) {
    // The padded, mixed-case filter shows that outer spaces and letter case are ignored, accented
    // letters included. "lời chào" matches v1's name but not the title "Bài 1: Chào hỏi", so the
    // lesson's other rows go.
    const struct {
        const char* filter;
        const char* expected;
    } cases[] = {
        {"", "1:v1,v2,d1,d2,v3|2:v4"},
        {"  bài 1: CHÀO hỏi ", "1:v1,v2,d1,d2"}, // a lesson title keeps all its videos and documents
        {"lời chào", "1:v1"},
        {"từ vựng", "1:d1"},
        {"chợ", "2:v4"}, // a chapter without a kept lesson is left out, the numbers stay
        {"không có", ""},
    };
    // v3 is the current video in every case, yet it gets no exemption: "lời chào" leaves v1 alone.
    for (const auto& c : cases)
        EXPECT_EQ(kept(CourseContentsPanelController::filtered(course(), c.filter, "v3", {}, {})), c.expected)
            << c.filter;
}

TEST(CourseContentsFilter, MarksTheCurrentVideoDocumentsAndViews) {
    // The set holding d1 names the documents being opened and sets their "opening" flag. The last
    // set is empty, so d2's dimming further down comes from its own downloaded mark.
    const QVariantList chapters = CourseContentsPanelController::filtered(course(), "", "v2", {"d1"}, {});
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_TRUE(chapters[0].toMap()["hasCurrent"].toBool());
    EXPECT_FALSE(chapters[1].toMap()["hasCurrent"].toBool());
    // The title is the label and the name joined by a line break, and the duration in brackets
    // appears only when the chapter has one.
    EXPECT_EQ(chapters[0].toMap()["title"].toString(), "Chương 1:\nLàm quen (1 giờ)");
    EXPECT_EQ(chapters[1].toMap()["title"].toString(), "Chương 2:\nMua sắm");
    EXPECT_EQ(chapters[0].toMap()["label"].toString(), "Chương 1:");
    EXPECT_EQ(chapters[0].toMap()["name"].toString(), "Làm quen (1 giờ)");
    // Videos come before documents, so the indexes below stand for v1, v2, d1 and d2.
    const QVariantList rows = chapters[0].toMap()["lessons"].toList()[0].toMap()["rows"].toList();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].toMap()["icon"].toInt(), 0xE47E) << "seen once: the warning icon";
    EXPECT_EQ(rows[0].toMap()["iconRole"].toString(), "warning");
    EXPECT_EQ(rows[1].toMap()["icon"].toInt(), 0xE4CD) << "the current video";
    EXPECT_TRUE(rows[1].toMap()["current"].toBool());
    EXPECT_EQ(rows[2].toMap()["label"].toString(), "Tài liệu 1: Từ vựng");
    EXPECT_TRUE(rows[2].toMap()["opening"].toBool());
    EXPECT_FALSE(rows[2].toMap()["dimmed"].toBool());
    EXPECT_TRUE(rows[3].toMap()["dimmed"].toBool()) << "marked downloaded";

    // Filtered, a document keeps its number within the lesson; one opened from the panel is dimmed.
    const QVariantList filtered =
        CourseContentsPanelController::filtered(course(), "bài tập", "", {}, {"d2"});
    // Only d2 matches, so it sits at index 0 but is still labelled 2: numbering happens over the
    // whole lesson, before the filter takes rows away.
    const QVariantMap document =
        filtered[0].toMap()["lessons"].toList()[0].toMap()["rows"].toList()[0].toMap();
    EXPECT_EQ(document["label"].toString(), "Tài liệu 2: Bài tập");
    EXPECT_TRUE(document["dimmed"].toBool());
}

TEST(SpeedMenu, SnapsToItsValuesAndLabelsThem) {
    // The nearest menu value wins: 2.4 is 0.4 from 2 and 0.6 from 3, so it gives 2. 1.5 lies 0.5
    // from both 1 and 2 and takes the earlier one. Rates outside the range end at 0.5 or 3.
    const struct {
        double rate;
        double snapped;
        const char* label;
    } cases[] = {
        {1.0, 1.0, "1x"}, {0.75, 0.75, "0.75x"}, {0.625, 0.5, "0.5x"}, // a tie: the earlier value
        {1.5, 1.0, "1x"}, {2.4, 2.0, "2x"},      {9.0, 3.0, "3x"},     {0.1, 0.5, "0.5x"},
    };
    for (const auto& c : cases) {
        // Exact comparison of doubles works here because the expected values, such as 0.5 and
        // 0.75, have exact binary forms.
        EXPECT_EQ(PlayerControlsController::snapRate(c.rate), c.snapped) << c.rate;
        EXPECT_EQ(PlayerControlsController::rateText(PlayerControlsController::snapRate(c.rate)), c.label)
            << c.rate;
    }
    // Called without snapping, since 1.25 would snap to 1 and its own text would never be seen.
    EXPECT_EQ(PlayerControlsController::rateText(1.25), "1.25x");
    EXPECT_EQ(PlayerControlsController::rateText(0.5), "0.5x");
}

TEST(VolumeControl, OpensOnHoverOrItsButtonAndClosesOnLeavingOrAPressElsewhereButNotMidDrag) {
    PlayerControlsController controls(nullptr, nullptr, "u1", 2.0);
    // Each step stands for one controller call. The Dragging variants make the same call as their
    // plain partner, with the flag for a slider drag in progress set.
    enum Step {
        Hover,
        Leave,
        LeaveDragging,
        Button,
        ButtonDragging,
        Outside,
        OutsideDragging,
        DragEndsOutside
    };
    // How the control was opened matters. Leaving closes one opened by hover, but the button makes
    // it stay: after Hover, a first Button keeps it open and a later Leave changes nothing, while
    // a second Button closes it.
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool expanded;
    } cases[] = {
        {"hover", {Hover}, true},
        {"hover then leave", {Hover, Leave}, false},
        {"leave mid-drag", {Hover, LeaveDragging}, true},
        {"the drag ends away from it", {Hover, LeaveDragging, DragEndsOutside}, false},
        {"a tap on the button", {Button}, true},
        {"a second tap", {Button, Button}, false},
        {"a tap, then the finger lifts (a touch screen's hover leaves)", {Button, Leave}, true},
        {"a finger's tap, seen as hover first", {Hover, Button, Leave}, true},
        {"then a second tap", {Hover, Button, Button}, false},
        {"the button mid-drag", {Button, ButtonDragging}, true},
        {"a tap elsewhere", {Button, Outside}, false},
        {"a press elsewhere mid-drag", {Hover, OutsideDragging}, true},
    };
    for (const auto& c : cases) {
        // One controller serves all cases, and several end expanded. This press outside, with no
        // drag, closes it so that each case starts from the same state.
        controls.pressOutsideVolume(false);
        ASSERT_FALSE(controls.volumeExpanded());
        for (Step step : c.steps) {
            switch (step) {
            case Hover:
                controls.hoverVolume(true, false);
                break;
            case Leave:
                controls.hoverVolume(false, false);
                break;
            case LeaveDragging:
                controls.hoverVolume(false, true);
                break;
            case Button:
                controls.pressVolumeButton(false);
                break;
            case ButtonDragging:
                controls.pressVolumeButton(true);
                break;
            case Outside:
                controls.pressOutsideVolume(false);
                break;
            case OutsideDragging:
                controls.pressOutsideVolume(true);
                break;
            case DragEndsOutside:
                // False says the pointer is no longer over the control when the drag ends, so the
                // closing that LeaveDragging held back happens now.
                controls.releaseVolumeSlider(false);
                break;
            }
        }
        // Only the state after the last step is checked; the shorter cases cover the states on the
        // way, as Hover with LeaveDragging does for the longer drag.
        EXPECT_EQ(controls.volumeExpanded(), c.expanded) << c.name;
    }
}

} // namespace
