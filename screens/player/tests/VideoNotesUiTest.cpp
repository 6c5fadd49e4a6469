// Notes in real windows: the player's "Ghi chú" tab beside the video and in the drawer (the real libmpv
// engine, sound off, against the simulator), the snack bar's undo, and the course's notes page.
#include "testsupport/UiHarness.h"

#include "core/MediaEngine.h"
#include "player/VideoNotes.h"
#include "screens/player/PlayerScreenController.h"
#include "shell/RouteArgs.h"

#include <QSGRendererInterface>

using namespace hlv;
using namespace hlv::uitest;

namespace {

class NotesUi : public PlayerUiSimTest {
protected:
    PlayerScreenController* open(Ui& ui, const QString& videoId, qint64 startAtMs = 0) {
        ui.shell().navigator()->push(
            routes::player,
            QVariant::fromValue(PlayerRouteArgs{kDemoUserId, "101", videoId, "Hội thoại dài ở nhà hàng",
                                                "Tiếng Anh giao tiếp cơ bản", startAtMs}));
        QQuickItem* screen = ui.waitFor("player_screen");
        EXPECT_TRUE(screen);
        return screen ? qvariant_cast<PlayerScreenController*>(screen->property("controller")) : nullptr;
    }
    static std::shared_ptr<NotesStore> notesOf(Ui& ui) { return ui.app->registry().get<NotesStore>(); }
    static bool focusedIs(Ui& ui, const QString& key) {
        return ui.focused() && ui.focused()->objectName() == key;
    }

    fakes::FakePlatform platform;
};

TEST_F(NotesUi, TheNotesTabBesideTheVideoWritesSeeksEditsAndUndoes) {
    auto ui = signedIn(false, &platform);
    ui->resize(1280, 800);
    PlayerScreenController* page = open(*ui, "101005");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->flow()->playing() && page->flow()->positionMs() > 1'000; }))
        << page->flow()->message().toStdString();
    VideoNotesController* notes = page->notes();
    ASSERT_TRUE(notes);

    // N on the video: the notes tab, the keyboard in its field; letters then go into the field, not to the
    // player (M would mute, F would go full screen).
    ASSERT_TRUE(waitUntil([&] { return focusedIs(*ui, "player_screen"); }));
    ui->key(Qt::Key_N);
    ASSERT_TRUE(waitUntil([&] { return focusedIs(*ui, "player_notes_field"); }));
    EXPECT_EQ(page->panelTab(), PlayerScreenController::PanelTab::Notes);
    EXPECT_TRUE(ui->find("player_notes_empty"));
    const double volume = page->controls()->volume();
    typeText(ui->window, "Mẹo: nhấn F để xem toàn màn hình");
    EXPECT_EQ(page->controls()->volume(), volume);
    EXPECT_FALSE(page->fullScreen());
    EXPECT_TRUE(page->flow()->playing()) << "a space typed is no play/pause";
    EXPECT_TRUE(notes->draftPinned());
    ui->key(Qt::Key_Return);
    ASSERT_EQ(notes->count(), 1);
    const QString first = notes->noteList().first().id;
    EXPECT_TRUE(ui->text("player_notes_field").isEmpty());
    ASSERT_TRUE(ui->waitFor("player_note_text_" + first));
    EXPECT_EQ(ui->text("player_note_text_" + first), "Mẹo: nhấn F để xem toàn màn hình");
    EXPECT_TRUE(focusedIs(*ui, "player_notes_field")) << "the field stays for the next note";
    typeText(ui->window, "Ghi chú thứ hai");
    ui->key(Qt::Key_Enter);
    ASSERT_EQ(notes->count(), 2);
    ui->screenshot("notes-tab-wide-light");

    // Escape gives the keyboard back to the player, which stays open.
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return focusedIs(*ui, "player_focus_sink"); }));
    EXPECT_EQ(ui->shell().navigator()->currentRouteName(), routes::player);

    // The time seeks there, through the policy.
    const int seeks = page->flow()->session().seekCount();
    ui->click("player_note_time_" + first);
    EXPECT_EQ(page->flow()->session().seekCount(), seeks + 1);

    // Edit with Enter, delete, and "Hoàn tác" from the snack bar.
    ui->click("player_note_edit_" + first);
    QQuickItem* edit = ui->waitFor("player_note_edit_field_" + first);
    ASSERT_TRUE(edit);
    ASSERT_TRUE(waitUntil([&] { return edit->hasActiveFocus(); }));
    typeText(ui->window, "Đã sửa");
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return ui->text("player_note_text_" + first) == "Đã sửa"; }));
    ui->click("player_note_delete_" + first);
    ASSERT_EQ(notes->count(), 1);
    ASSERT_TRUE(ui->waitForText("Đã xóa ghi chú"));
    ASSERT_TRUE(ui->waitFor("snack_bar_action"));
    EXPECT_EQ(ui->text("snack_bar_action"), "Hoàn tác");
    ui->screenshot("notes-undo-snack-bar");
    ui->click("snack_bar_action");
    ASSERT_TRUE(waitUntil([&] { return notes->count() == 2; }));
    EXPECT_EQ(notesOf(*ui)->note(kDemoUserId, "101", first)->text, "Đã sửa");

    // The course page counts them and its search finds them, without accents, in their own group; a hit
    // opens the video at the note's moment.
    ui->shell().navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));
    CourseSummary course;
    course.id = "101";
    course.name = "Tiếng Anh giao tiếp cơ bản";
    ui->shell().navigator()->push(routes::courseDetail, QVariant::fromValue(CourseDetailRouteArgs{
                                                            ui->auth().sessionValue(), course, {}}));
    ASSERT_TRUE(ui->waitFor("course_detail_notes_button"));
    ASSERT_TRUE(waitUntil([&] { return ui->text("course_detail_notes_button") == "Ghi chú của tôi (2)"; }));
    ASSERT_TRUE(ui->waitFor("course_detail_chapter_1011"));
    ui->click("course_detail_find_button");
    ui->type("course_find_text_field", "da sua");
    ASSERT_TRUE(ui->waitFor("course_find_result_note_" + first));
    EXPECT_TRUE(ui->find("course_find_group_Ghi chú"));
    ui->screenshot("course-search-notes-light");
    ui->key(Qt::Key_Return);
    ASSERT_TRUE(ui->waitFor("player_screen"));
    auto* reopened =
        qvariant_cast<PlayerScreenController*>(ui->find("player_screen")->property("controller"));
    ASSERT_TRUE(reopened);
    const qint64 at = notesOf(*ui)->note(kDemoUserId, "101", first)->positionMs;
    ASSERT_TRUE(
        waitUntil([&] { return reopened->flow()->opened() && reopened->flow()->positionMs() >= at; }));
}

TEST_F(NotesUi, TheNotesTabInTheDrawerAndTheCourseNotesInBothThemesAndWidths) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString theme = dark ? "dark" : "light";
        auto ui = signedIn(dark, &platform);
        auto store = notesOf(*ui);
        if (store->count(kDemoUserId, "101") == 0) {
            ASSERT_TRUE(store->add(kDemoUserId, "101", "101005", "Hội thoại dài ở nhà hàng", 83'000,
                                   "Cách gọi món lịch sự: \"Could I have…\" thay cho \"I want…\""));
            ASSERT_TRUE(store->add(kDemoUserId, "101", "101005", "Hội thoại dài ở nhà hàng", 212'000,
                                   "Hỏi hoá đơn: \"Could we get the bill, please?\""));
            ASSERT_TRUE(store->add(kDemoUserId, "101", "101001", "Phần 1: Lời chào trong ngày", 4'000,
                                   "Good morning dùng đến trưa"));
        }

        // The player, narrow: N opens the drawer on the notes tab with the keyboard in its field. (Opened at
        // a moment, as from a note: the position the last round saved is not offered.)
        ui->resize(480, 800);
        PlayerScreenController* page = open(*ui, "101005", 60'000);
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitUntil([&] { return page->flow()->opened(); }))
            << page->flow()->message().toStdString();
        ASSERT_TRUE(waitUntil([&] { return focusedIs(*ui, "player_screen"); }));
        ui->key(Qt::Key_N);
        ASSERT_TRUE(waitUntil([&] { return focusedIs(*ui, "player_notes_field_drawer"); }));
        ASSERT_TRUE(ui->waitFor("player_notes_list_drawer"));
        ui->screenshot("notes-tab-narrow-" + theme);
        ui->key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !ui->find("player_notes_field_drawer"); }));

        // Wide, the tab beside the video.
        ui->resize(1280, 800);
        ASSERT_TRUE(ui->waitFor("player_notes_list"));
        ui->screenshot("notes-tab-wide-" + theme);
        ui->key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));

        // The course's notes page, by lesson and video.
        CourseSummary course;
        course.id = "101";
        course.name = "Tiếng Anh giao tiếp cơ bản";
        ui->shell().navigator()->push(routes::courseNotes, QVariant::fromValue(CourseNotesRouteArgs{
                                                               ui->auth().sessionValue(), course}));
        ASSERT_TRUE(ui->waitFor("course_notes_scroller"));
        const QString noteKey =
            "course_notes_note_" + store->notesOf(kDemoUserId, "101", "101005").first().id;
        ASSERT_TRUE(ui->waitFor(noteKey));
        ui->screenshot("course-notes-wide-" + theme);
        ui->resize(480, 800);
        ASSERT_TRUE(ui->waitFor(noteKey));
        ui->screenshot("course-notes-narrow-" + theme);

        // A note opens its video at its moment.
        ui->click(noteKey);
        ASSERT_TRUE(ui->waitFor("player_screen"));
        QQuickItem* screen = ui->find("player_screen");
        auto* player = qvariant_cast<PlayerScreenController*>(screen->property("controller"));
        ASSERT_TRUE(player);
        ASSERT_TRUE(waitUntil([&] { return player->flow()->positionMs() >= 83'000; }))
            << player->flow()->positionMs();
        EXPECT_LT(player->flow()->positionMs(), 95'000);
    }
}

} // namespace
