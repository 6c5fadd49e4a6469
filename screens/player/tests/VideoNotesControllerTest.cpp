// The player's notes tab without a window: a real playback flow (libmpv with video and audio output off)
// playing the simulator's long clip, the notes in real files.
#include "player/tests/PlaybackHarness.h"

#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "screens/player/PlaybackFlow.h"
#include "screens/player/VideoNotesController.h"
#include "shell/Appearance.h"
#include "testsupport/FileSizeLimit.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace hlv;
using namespace hlv::playbacktest;

namespace {

// Each test plays a clip through a real PlaybackFlow, puts a VideoNotesController on top of it and
// checks what the tab reports against what the NotesStore holds. The engine is initialised once
// for the suite and the sign-in is done before each test, so play() can be called straight away.
// The controller gets the flow as a raw pointer and is created after it. Store and notices belong
// to the fixture, so they outlive the flow when a test destroys it early.
class VideoNotesTab : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initializeMediaEngine(); }
    void SetUp() override { h.signIn(); }

    // Returns right after start(), without waiting for the video to open; a test that needs a
    // running position waits with playingPast(). The null outputs discard picture and sound while
    // mpv still keeps playback time.
    std::unique_ptr<PlaybackFlow> play(const QString& videoId) {
        MediaKitControllerOptions options;
        options.engineOptions.insert("vo", "null");
        options.engineOptions.insert("ao", "null");
        auto flow = std::make_unique<PlaybackFlow>(
            kUser, "101", videoId, "Hội thoại dài ở nhà hàng", h.services(), progress,
            std::make_unique<MediaKitAdaptiveController>(std::move(options)), nullptr);
        flow->start();
        return flow;
    }
    static bool playingPast(const PlaybackFlow& flow, qint64 ms) {
        return flow.opened() && flow.playing() && flow.positionMs() >= ms;
    }

    PlaybackHarness h;
    // Kept in memory and new for each test, so no saved position from an earlier test can affect
    // where playback starts.
    std::shared_ptr<ProgressStore> progress =
        std::make_shared<ProgressStore>(std::make_shared<fakes::MemoryPreferencesStore>());
    // Declared before the store, which takes its path on construction; members are destroyed in
    // reverse, so the directory goes last.
    QTemporaryDir dir;
    std::shared_ptr<NotesStore> store = std::make_shared<NotesStore>(dir.path());
    Notices notices{nullptr};
};

TEST_F(VideoNotesTab, TheFieldsTimeFollowsPlaybackUntilTypingAndEnterWritesThere) {
    auto flow = play("101005");
    VideoNotesController tab(flow.get(), store, kUser, "101", &notices);
    // Waiting past 1'200 ms makes the whole second at least 1, so a draft time stuck at zero would
    // fail the comparison below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return playingPast(*flow, 1'200); }, 20000))
        << flow->message().toStdString();
    EXPECT_EQ(tab.videoId(), "101005");
    EXPECT_EQ(tab.count(), 0);
    EXPECT_FALSE(tab.draftPinned());
    EXPECT_EQ(tab.placeholder(), "Thêm ghi chú tại " + tab.draftTimeText() + "…");
    EXPECT_EQ(tab.draftPositionMs() / 1000, flow->positionMs() / 1000);

    tab.setDraft("Câu ");
    ASSERT_TRUE(tab.draftPinned());
    const qint64 pinned = tab.draftPositionMs();
    const QString pinnedText = tab.draftTimeText();
    // With 1'500 ms more the whole second must change too: from 1'300 to 2'800 it goes from 1 to
    // 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->positionMs() >= pinned + 1'500; }, 20000));
    EXPECT_EQ(tab.draftPositionMs(), pinned) << "typing keeps the moment";
    EXPECT_EQ(tab.draftTimeText(), pinnedText);
    // Changing a draft that is already pinned must not pin it again: the saved row is expected at
    // the first position, and without the trailing blanks.
    tab.setDraft("Câu mở đầu  ");

    QSignalSpy changed(&tab, &VideoNotesController::notesChanged);
    ASSERT_TRUE(tab.submit());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(tab.draft().isEmpty());
    EXPECT_FALSE(tab.draftPinned());
    EXPECT_TRUE(tab.message().isEmpty());
    ASSERT_EQ(tab.count(), 1);
    const QVariantMap row = tab.notes().first().toMap();
    EXPECT_EQ(row["text"], "Câu mở đầu");
    EXPECT_EQ(row["positionMs"].toLongLong(), pinned);
    EXPECT_EQ(row["timeText"], pinnedText);
    // Written before submit() returned: another store reads it from the file.
    EXPECT_EQ(NotesStore(dir.path()).notesOf(kUser, "101", "101005").size(), 1);
    EXPECT_EQ(NotesStore(dir.path()).notesOf(kUser, "101", "101005").first().videoTitle,
              "Hội thoại dài ở nhà hàng");

    // Blank text writes nothing.
    tab.setDraft("   ");
    EXPECT_FALSE(tab.submit());
    EXPECT_EQ(tab.count(), 1);
}

TEST_F(VideoNotesTab, ATimeSeeksThroughTheSeekPolicyAndADeniedSeekSaysWhy) {
    auto flow = play("101005");
    VideoNotesController tab(flow.get(), store, kUser, "101", &notices);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playingPast(*flow, 500); }, 20000))
        << flow->message().toStdString();
    // Added in the opposite of time order, so the order of the rows proves sorting rather than
    // insertion.
    const auto later = store->add(kUser, "101", "101005", "", 300'000, "phút thứ năm");
    const auto sooner = store->add(kUser, "101", "101005", "", 120'000, "phút thứ hai");
    ASSERT_TRUE(later && sooner);
    ASSERT_EQ(tab.count(), 2);
    EXPECT_EQ(tab.notes()[0].toMap()["id"], sooner->id) << "time order";

    QSignalSpy notes(flow.get(), &PlaybackFlow::noticeShown);
    const int seeksBefore = flow->session().seekCount();
    tab.seekTo(later->id);
    // The seek is counted before seekTo() returns, while the position arrives later and has to be
    // waited for.
    EXPECT_EQ(flow->session().seekCount(), seeksBefore + 1) << "a note's seek counts like any seek";
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->positionMs() >= 300'000; }, 20000));
    EXPECT_LT(flow->positionMs(), 310'000);
    // At once again: the policy's minimum interval refuses it, with the policy's own words.
    tab.seekTo(sooner->id);
    // wait() sees only signals still to come, so the size is checked first in case the refusal was
    // announced inside seekTo().
    ASSERT_TRUE(notes.size() == 1 || notes.wait(5000));
    EXPECT_EQ(notes.first().at(0).toString(), "Tua quá nhanh. Chờ một chút rồi thử lại.");
    EXPECT_EQ(flow->session().seekCount(), seeksBefore + 1);
    EXPECT_GE(flow->positionMs(), 300'000);
}

TEST_F(VideoNotesTab, EditDeleteAndUndoFromTheSnackBar) {
    auto flow = play("101005");
    VideoNotesController tab(flow.get(), store, kUser, "101", &notices);
    const auto note = store->add(kUser, "101", "101005", "", 10'000, "bản nháp");
    ASSERT_TRUE(note);

    tab.startEdit(note->id);
    EXPECT_EQ(tab.editingId(), note->id);
    ASSERT_TRUE(tab.saveEdit(note->id, "  bản sửa  "));
    EXPECT_TRUE(tab.editingId().isEmpty());
    EXPECT_EQ(tab.notes()[0].toMap()["text"], "bản sửa");

    QSignalSpy shown(&notices, &Notices::shown);
    QSignalSpy action(&notices, &Notices::actionShown);
    ASSERT_TRUE(tab.remove(note->id));
    EXPECT_EQ(tab.count(), 0);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toString(), "Đã xóa ghi chú");
    ASSERT_EQ(action.size(), 1);
    EXPECT_EQ(action.first().at(0).toString(), "Hoàn tác");
    // The serial ties the button to its notice; triggerAction() needs it to run the undo.
    const int serial = action.first().at(1).toInt();

    // The undo works after the page has gone, once, and only for the latest notice.
    flow.reset();
    // An unknown serial is ignored and does not use up the pending undo.
    notices.triggerAction(serial + 1);
    EXPECT_EQ(store->count(kUser, "101"), 0);
    notices.triggerAction(serial);
    EXPECT_EQ(store->notesOf(kUser, "101", "101005").value(0).text, "bản sửa");
    // Removing the restored note again makes a repeated undo visible: if it ran twice, the count
    // would be 1.
    ASSERT_TRUE(store->remove(kUser, "101", note->id));
    notices.triggerAction(serial);
    EXPECT_EQ(store->count(kUser, "101"), 0);

    // A later notice takes the action's place.
    const auto other = store->add(kUser, "101", "101005", "", 1'000, "khác");
    ASSERT_TRUE(other);
    // Without this, first() below would return the serial of the earlier notice.
    action.clear();
    // The flow is already destroyed here, so removing a note must not depend on it.
    ASSERT_TRUE(tab.remove(other->id));
    ASSERT_EQ(action.size(), 1);
    notices.show("một thông báo khác");
    notices.triggerAction(action.first().at(1).toInt());
    EXPECT_FALSE(store->note(kUser, "101", other->id));
}

TEST_F(VideoNotesTab, AFullDiskKeepsTheTypedTextWithTheReason) {
    auto flow = play("101005");
    VideoNotesController tab(flow.get(), store, kUser, "101", &notices);
    tab.setDraft("không được mất");
    const qint64 pinned = tab.draftPositionMs();
    {
        // The limit lasts for this block only, so the second submit() can write.
        testsupport::FileSizeLimit full(16);
        EXPECT_FALSE(tab.submit());
    }
    EXPECT_EQ(tab.draft(), "không được mất");
    EXPECT_TRUE(tab.draftPinned());
    EXPECT_EQ(tab.draftPositionMs(), pinned);
    EXPECT_EQ(tab.message(), "Không lưu được ghi chú: ổ đĩa đã đầy");
    // The failed note must not stay in the list either, or the repeat would give two.
    EXPECT_EQ(tab.count(), 0);
    // Enter again once there is room: written, and the message goes.
    ASSERT_TRUE(tab.submit());
    EXPECT_TRUE(tab.message().isEmpty());
    EXPECT_EQ(tab.count(), 1);
}

} // namespace
