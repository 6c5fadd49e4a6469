// The player screen's sequencing end to end: the simulator's real play chain, the libmpv controller with
// video and audio output off, and resume positions in memory.
#include "player/tests/PlaybackHarness.h"

#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/tests/LittleReadAhead.h"
#include "screens/player/PlaybackFlow.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTimer>

using namespace hlv;
using namespace hlv::playbacktest;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until the condition holds or the time is up; says whether it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

// Lets queued work run for a while (for checks that something does not happen).
void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class PlayerScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initializeMediaEngine(); }
    void SetUp() override { h.signIn(); }

    std::unique_ptr<PlaybackFlow> makeScreen(const QString& videoId, PlayerScreenTimings timings = {},
                                             MediaKitControllerOptions options = {}) {
        options.engineOptions.insert("vo", "null");
        options.engineOptions.insert("ao", "null");
        auto video = std::make_unique<MediaKitAdaptiveController>(std::move(options));
        auto screen = std::make_unique<PlaybackFlow>(kUser, "101", videoId, "Tiêu đề", h.services(), progress,
                                                     std::move(video), nullptr, timings);
        return screen;
    }
    int requestsTo(const QString& pathStart, qint64 since = 0) {
        int n = 0;
        for (const QString& path : h.paths(since))
            n += path.startsWith(pathStart) ? 1 : 0;
        return n;
    }

    PlaybackHarness h;
    std::shared_ptr<ProgressStore> progress =
        std::make_shared<ProgressStore>(std::make_shared<fakes::MemoryPreferencesStore>());
};

TEST_F(PlayerScreen, OffersTheSavedPositionAndContinuesThere) {
    const ProgressKey key{kUser, "101", "101005"}; // the 10.5-minute clip
    progress->writeProgress(key, 60s);
    auto screen = makeScreen("101005");
    // The index of videos to continue follows the saves, under the route's names.
    const auto index = std::make_shared<ResumeIndex>(QString{});
    screen->setResumeIndex(index, ResumeLabels{"Tiếng Anh giao tiếp cơ bản", "10104", "Bài 4", "Tiêu đề"});
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); })) << screen->message().toStdString();
    EXPECT_EQ(screen->promptText(), "Bạn đã xem đến 1:00. Bạn có muốn tiếp tục từ vị trí này không?");
    EXPECT_FALSE(screen->playing()) << "opened paused while asking";
    EXPECT_EQ(screen->stateName(), "ready");
    ASSERT_TRUE(screen->opened() && screen->opening());
    EXPECT_EQ(screen->view(), PlaybackFlow::View::Picture) << "the prompt shows over the picture";

    screen->acceptResume();
    ASSERT_TRUE(waitUntil([&] { return screen->playing() && screen->positionMs() >= 60'000; }));
    EXPECT_LT(screen->positionMs(), 70'000);
    EXPECT_FALSE(screen->promptVisible());
    EXPECT_EQ(progress->readProgress(key), VideoDuration(60s));
    // Once the resume is over, playback saves again (5 s on), into the store and the index alike.
    ASSERT_TRUE(waitUntil([&] { return !index->entries(kUser).isEmpty(); }));
    EXPECT_GE(index->entries(kUser).first().position, VideoDuration(65s));

    // Closing saves where playback stands.
    QSignalSpy closed(screen.get(), &PlaybackFlow::closed);
    screen->close();
    ASSERT_TRUE(closed.size() == 1 || closed.wait(20000));
    EXPECT_GE(progress->readProgress(key), VideoDuration(60s));
    const QList<ResumeEntry> entries = index->entries(kUser);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].videoId, "101005");
    EXPECT_EQ(entries[0].position, progress->readProgress(key));
    EXPECT_EQ(entries[0].labels.lessonName, "Bài 4");
    EXPECT_GT(entries[0].duration, VideoDuration(10min));
}

// Which of the three views the player area shows for each phase of the session, its stream open or not.
TEST(PlaybackFlowView, EachPhaseShowsOneViewAndThePictureOnlyOnceItsStreamIsOpen) {
    using Phase = PlaybackSession::Phase;
    using View = PlaybackFlow::View;
    struct Row {
        Phase phase;
        View streamNotOpen;
        View streamOpen;
    };
    const Row rows[] = {
        {Phase::Idle, View::Busy, View::Busy},          {Phase::Loading, View::Busy, View::Busy},
        {Phase::Ready, View::Busy, View::Picture},      {Phase::SeekApproved, View::Busy, View::Picture},
        {Phase::SeekDenied, View::Busy, View::Picture}, {Phase::Blocked, View::Error, View::Error},
        {Phase::Failed, View::Error, View::Error},
    };
    const QMetaEnum phases = QMetaEnum::fromType<Phase>();
    ASSERT_EQ(std::size(rows), static_cast<size_t>(phases.keyCount())) << "a row for every phase";
    for (const Row& row : rows) {
        SCOPED_TRACE(phases.valueToKey(static_cast<int>(row.phase)));
        EXPECT_EQ(PlaybackFlow::viewOf(row.phase, false), row.streamNotOpen);
        EXPECT_EQ(PlaybackFlow::viewOf(row.phase, true), row.streamOpen);
    }
}

// A playlist that can never play: each automatic retry shows on the busy view with its try, never the
// picture, then the error card says the tries are spent and offers a retry, which starts a new round with a
// new token and plays once the service serves the video properly again.
TEST_F(PlayerScreen, APlaylistThatCanNeverPlayIsRetriedInSightAndEndsInTheErrorCard) {
    using View = PlaybackFlow::View;
    h.sim.setPlaylist("101001", "empty");
    auto screen = makeScreen("101001");
    QList<View> views;
    QStringList busyLines;
    QObject::connect(screen.get(), &PlaybackFlow::changed, [&] {
        if (views.isEmpty() || views.last() != screen->view())
            views << screen->view();
        if (screen->view() == View::Busy && !busyLines.contains(screen->busyMessage()))
            busyLines << screen->busyMessage();
    });
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->view() == View::Error; }, 90000))
        << busyLines.join(" | ").toStdString();
    EXPECT_EQ(views, (QList<View>{View::Busy, View::Error}));
    EXPECT_EQ(busyLines, (QStringList{"Đang kiểm tra quyền xem...", "Đang mở stream video...",
                                      "Không phát được video, đang thử lại (lần 1/3)...",
                                      "Không phát được video, đang thử lại (lần 2/3)...",
                                      "Không phát được video, đang thử lại (lần 3/3)..."}));
    EXPECT_EQ(screen->message(), "Không phát được video sau 3 lần thử. Kiểm tra mạng hoặc thử lại sau.");
    EXPECT_EQ(screen->errorActionLabel(), "Thử lại (token mới)");
    EXPECT_EQ(screen->busyMessage(), "");

    h.sim.control("DELETE", "playlists/101001");
    const qint64 since = h.sim.lastRequest();
    screen->errorAction();
    EXPECT_EQ(screen->view(), View::Busy);
    EXPECT_EQ(screen->busyMessage(), "Không phát được video, đang thử lại (lần 1/3)...");
    ASSERT_TRUE(waitUntil([&] { return screen->view() == View::Picture && screen->playing(); }))
        << screen->message().toStdString();
    EXPECT_EQ(requestsTo("/token-video-one", since), 1);
    EXPECT_EQ(screen->session().retryCount(), 0) << "an open stream restores the budget";
}

TEST_F(PlayerScreen, ReopeningTheSameVideoAfterAPlayerErrorResumesWithoutAsking) {
    const ProgressKey key{kUser, "101", "101005"};
    progress->writeProgress(key, 60s);
    auto screen = makeScreen("101005");
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); }));
    screen->acceptResume();
    ASSERT_TRUE(waitUntil([&] { return !screen->opening() && screen->playing(); }));

    // A lost stream: passed on once, retried with a new token, resumed at the saved place.
    const qint64 since = h.sim.lastRequest();
    Q_EMIT screen->video().errorOccurred("Failed to open segment: HTTP error 403 Forbidden");
    Q_EMIT screen->video().errorOccurred("Failed to open segment: HTTP error 403 Forbidden");
    EXPECT_EQ(screen->stateName(), "failed") << "a 403 needs a new sign-in: no automatic retry";
    EXPECT_EQ(screen->errorActionLabel(), "Đăng nhập lại");

    Q_EMIT screen->video().errorOccurred("ignored while no stream is open");
    screen->session().retryVideo();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/token-video-one", since) == 1 && screen->opened(); }));
    ASSERT_TRUE(waitUntil([&] { return !screen->opening() && screen->playing(); }));
    EXPECT_GE(screen->positionMs(), 60'000);
    EXPECT_FALSE(screen->promptVisible());
    EXPECT_GE(progress->readProgress(key), VideoDuration(60s)) << "the entry survives the silent resume";
}

TEST_F(PlayerScreen, AStreamLostWhileTheResumeIsUnderWayIsRetriedOnceTheResumeEnds) {
    // The service can go while the student answers the prompt, or while the player seeks back and waits for
    // the picture to move: the loss must not vanish because the opening had not finished yet.
    const ProgressKey key{kUser, "101", "101005"};
    progress->writeProgress(key, 60s);
    auto screen = makeScreen("101005");
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); }));
    ASSERT_TRUE(screen->opened() && screen->opening());
    const qint64 since = h.sim.lastRequest();
    Q_EMIT screen->video().errorOccurred(
        "The video stream could not be played: Failed to open segment 7 of playlist 0: Connection refused");
    EXPECT_EQ(screen->stateName(), "ready") << "nothing changes under the prompt";

    screen->acceptResume();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/token-video-one", since) == 1; }))
        << "the automatic retry asks for a new token";
    ASSERT_TRUE(waitUntil([&] { return !screen->opening() && screen->playing(); }));
    EXPECT_GE(screen->positionMs(), 60'000) << "and resumes where the student was";
    EXPECT_GE(progress->readProgress(key), VideoDuration(60s));
}

TEST_F(PlayerScreen, StartingOverRemovesTheEntry) {
    const ProgressKey key{kUser, "101", "101005"};
    progress->writeProgress(key, 75s);
    auto screen = makeScreen("101005");
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); }));
    EXPECT_EQ(screen->promptText(), "Bạn đã xem đến 1:15. Bạn có muốn tiếp tục từ vị trí này không?");
    screen->restartResume();
    ASSERT_TRUE(waitUntil([&] { return screen->playing(); }));
    EXPECT_LT(screen->positionMs(), 5'000);
    EXPECT_EQ(progress->readProgress(key), std::nullopt);
}

TEST_F(PlayerScreen, ReportsTheEndOnceAndViewTimeOnlyWhilePlaying) {
    PlayerScreenTimings timings;
    timings.viewTimePeriod = 300ms;
    timings.autoHide = 200ms;
    auto screen = makeScreen("101002", timings); // 20 s
    const qint64 since = h.sim.lastRequest();
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->opened() && screen->playing(); }))
        << screen->message().toStdString();
    EXPECT_TRUE(screen->viewTimeRunning());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/viewtime/", since) >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !screen->controlsVisible(); })) << "controls hide while playing";

    // Paused: the timer stops, no report goes out, the controls come back.
    runTask(screen->video().pause());
    ASSERT_TRUE(waitUntil([&] { return !screen->playing(); }));
    EXPECT_FALSE(screen->viewTimeRunning());
    EXPECT_TRUE(screen->controlsVisible());
    const int reported = requestsTo("/viewtime/", since);
    runLoopFor(1000);
    EXPECT_EQ(requestsTo("/viewtime/", since), reported);

    // Near the end: one end report, however many positions follow; the clip watched to its end keeps no
    // resume position.
    const ProgressKey key{kUser, "101", "101002"};
    runTask(screen->video().seekTo(9s));
    runTask(screen->video().play());
    ASSERT_TRUE(waitUntil([&] { return progress->readProgress(key).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/video-ended/101/101002", since) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !screen->playing(); })) << "the clip ends";
    runLoopFor(300);
    EXPECT_EQ(requestsTo("/video-ended/", since), 1);
    EXPECT_EQ(progress->readProgress(key), std::nullopt);
    EXPECT_EQ(screen->stateName(), "ready");
}

// A segment that could not be fetched is skipped and playback carries on; the positions near the end of such
// a stream are no finished video. Its end of file is the early end: the screen reopens the video at the last
// good position, and only the end reached then counts.
TEST_F(PlayerScreen, AStreamThatSkippedASegmentIsWatchedToItsEndOnlyAfterTheReopening) {
    const ProgressKey key{kUser, "101", "101002"}; // 20 s
    auto screen = makeScreen("101002", {}, littleReadAhead());
    const qint64 since = h.sim.lastRequest();
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->opened() && screen->playing(); }))
        << screen->message().toStdString();
    // One segment is refused until the engine has given up on it (a single refusal is retried, and played).
    h.sim.addFault(
        {{"path", "/khoa-hoc/stream/.*/seg_005\\.ts"}, {"action", "status"}, {"status", 404}, {"times", -1}});
    std::optional<std::optional<VideoDuration>> entryAtReopening;
    QObject::connect(screen.get(), &PlaybackFlow::changed, [&] {
        if (!entryAtReopening && screen->stateName() == "loading")
            entryAtReopening = progress->readProgress(key);
    });
    ASSERT_TRUE(waitUntil([&] { return screen->video().streamIncomplete(); }));
    EXPECT_EQ(screen->stateName(), "ready") << "no error while playback carries on";
    h.sim.clearFaults();

    ASSERT_TRUE(waitUntil([&] { return requestsTo("/video-ended/101/101002", since) == 1; }, 60000));
    ASSERT_TRUE(entryAtReopening.has_value()) << "the video was reopened";
    EXPECT_TRUE(entryAtReopening->has_value()) << "the end of the first pass did not remove the entry";
    int lastToken = -1, ended = -1, i = 0;
    for (const QString& path : h.paths(since)) {
        if (path.startsWith("/token-video-one"))
            lastToken = i;
        if (path.startsWith("/video-ended/"))
            ended = i;
        ++i;
    }
    EXPECT_GT(ended, lastToken) << "the end is reported for the reopened stream only";
    EXPECT_EQ(requestsTo("/token-video-one", since), 2);
    ASSERT_TRUE(waitUntil([&] { return !screen->playing(); })) << "the clip ends";
    EXPECT_EQ(progress->readProgress(key), std::nullopt) << "watched to its end now";
    EXPECT_EQ(screen->stateName(), "ready");
}

TEST_F(PlayerScreen, AServiceGoneMidStreamShowsTheErrorAndKeepsTheLastGoodPosition) {
    const ProgressKey key{kUser, "101", "101005"}; // 10.5 minutes
    progress->writeProgress(key, 60s);
    auto screen = makeScreen("101005", {}, littleReadAhead());
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); })) << screen->message().toStdString();
    screen->acceptResume();
    ASSERT_TRUE(waitUntil([&] { return progress->readProgress(key) >= VideoDuration(65s); }));
    const VideoDuration lastGood = *progress->readProgress(key);

    h.sim.stop();
    ASSERT_TRUE(waitUntil([&] { return screen->stateName() == "failed"; }, 60000));
    EXPECT_EQ(screen->errorActionLabel(), "Thử lại (token mới)");
    // The entry is not taken for a finished video, neither now nor when the screen closes: it stays where
    // the student really was (the picture stops a little after the last save).
    const auto keptNear = [&](const char* when) {
        const auto kept = progress->readProgress(key);
        ASSERT_TRUE(kept.has_value()) << when;
        EXPECT_GE(*kept, lastGood) << when;
        EXPECT_LT(*kept, lastGood + 15s) << when;
    };
    keptNear("after the error");
    QSignalSpy closed(screen.get(), &PlaybackFlow::closed);
    screen->close();
    ASSERT_TRUE(closed.size() == 1 || closed.wait(20000));
    keptNear("after closing");
}

TEST_F(PlayerScreen, ATakeoverDuringPlaybackEndsTheSessionWithTheNotice) {
    PlayerScreenTimings timings;
    timings.viewTimePeriod = 300ms;
    auto screen = makeScreen("101001", timings);
    QSignalSpy kicked(screen.get(), &PlaybackFlow::sessionKicked);
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->opened() && screen->playing(); }))
        << screen->message().toStdString();
    h.sim.takeover(kUser);
    ASSERT_TRUE(waitUntil([&] { return kicked.size() > 0; }));
    EXPECT_EQ(kicked.first().first().toString(),
              "Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");
    EXPECT_EQ(screen->stateName(), "failed");
    EXPECT_EQ(screen->errorActionLabel(), "Đăng nhập lại");
    ASSERT_TRUE(waitUntil([&] { return !screen->playing(); })) << "playback stops";
}

TEST_F(PlayerScreen, ApprovedSeeksMoveThePlayerAndDeniedOnesShowTheirMessage) {
    auto screen = makeScreen("101001");
    QSignalSpy notices(screen.get(), &PlaybackFlow::noticeShown);
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->opened() && screen->playing(); }));
    screen->seekBy(10);
    ASSERT_TRUE(waitUntil([&] { return screen->positionMs() >= 10'000; }));
    EXPECT_EQ(screen->session().seekCount(), 1);
    screen->seekBy(-10); // within the minimum interval of the configuration
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices.first().first().toString(), "Tua quá nhanh. Chờ một chút rồi thử lại.");
    EXPECT_TRUE(screen->opened()) << "a re-published ready state does not reopen the stream";
}

TEST_F(PlayerScreen, KeepsTheDisplayAwakeAndMovesTheWatermarkWhileOpen) {
    PlayerScreenTimings timings;
    timings.watermarkPeriod = 20ms;
    auto screen = makeScreen("101001", timings);
    auto keepAwake = std::make_shared<fakes::RecordingKeepScreenAwake>();
    screen->setKeepScreenAwake(keepAwake);
    EXPECT_EQ(screen->watermarkX(), -1.0) << "the top-left corner first";
    EXPECT_EQ(screen->watermarkY(), -1.0);
    QSignalSpy moved(screen.get(), &PlaybackFlow::watermarkMoved);
    screen->start();
    EXPECT_EQ(keepAwake->history, QList<bool>{true});
    ASSERT_TRUE(waitUntil([&] { return moved.size() >= 3; }));
    for (double v : {screen->watermarkX(), screen->watermarkY()}) {
        EXPECT_GE(v, -0.9);
        EXPECT_LE(v, 0.9);
    }
    screen->close();
    EXPECT_EQ(keepAwake->history, (QList<bool>{true, false}));
    const qsizetype afterClose = moved.size();
    runLoopFor(100);
    EXPECT_EQ(moved.size(), afterClose) << "the watermark stops with the screen";
}

TEST_F(PlayerScreen, DestroyingTheScreenAtAnyPointOfTheOpeningIsClean) {
    progress->writeProgress({kUser, "101", "101005"}, 60s);
    const std::vector<std::function<bool(PlaybackFlow&)>> points{
        [](PlaybackFlow&) { return true; },                        // at once
        [](PlaybackFlow& s) { return s.stateName() == "ready"; },  // while opening
        [](PlaybackFlow& s) { return s.promptVisible(); },         // while asking
        [](PlaybackFlow& s) { return s.opened() && s.playing(); }, // while playing
    };
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        auto screen = makeScreen("101005");
        screen->start();
        if (i == points.size() - 1) {
            ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); }));
            screen->acceptResume();
        }
        ASSERT_TRUE(waitUntil([&] { return points[i](*screen); }));
        screen.reset();
        runLoopFor(300); // late replies and engine events find nothing of the screen
    }
}

// Two other videos chosen while the first still opens (under its resume prompt): the last choice opens once
// the opening is over, under its own title and ids; the one chosen in between never shows. Positions are kept
// under the video that played, and the end is reported for the video that ended.
TEST_F(PlayerScreen, VideosChosenDuringAnOpeningOpenTheLastChoiceUnderItsOwnIds) {
    const ProgressKey first{kUser, "101", "101005"};
    const ProgressKey between{kUser, "101", "101001"};
    const ProgressKey last{kUser, "101", "101004"};
    progress->writeProgress(first, 60s);
    auto screen = makeScreen("101005");
    const qint64 since = h.sim.lastRequest();
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->promptVisible(); })) << screen->message().toStdString();
    const QString firstTitle = screen->title();

    screen->selectVideo("101001", "Phần 1: Lời chào trong ngày");
    screen->selectVideo("101004", "Mặc cả ở chợ Bến Thành");
    ASSERT_TRUE(waitUntil([&] {
        return screen->session().state().isReadyLike() && screen->session().state().videoId == "101004";
    })) << screen->message().toStdString();
    EXPECT_EQ(screen->session().state().title, "Mặc cả ở chợ Bến Thành");
    EXPECT_EQ(screen->currentVideoId(), "101005") << "the opening video keeps the highlight";
    EXPECT_EQ(screen->title(), firstTitle) << "and its title";
    EXPECT_TRUE(screen->promptVisible());

    screen->acceptResume();
    ASSERT_TRUE(waitUntil([&] {
        return screen->currentVideoId() == "101004" && screen->opened() && !screen->opening();
    })) << screen->message().toStdString();
    EXPECT_EQ(screen->title(), "Mặc cả ở chợ Bến Thành");
    EXPECT_GE(progress->readProgress(first), VideoDuration(60s)) << "the first video's place stays its own";
    EXPECT_EQ(progress->readProgress(between), std::nullopt) << "the video chosen in between never played";

    runTask(screen->video().seekTo(27s));
    runTask(screen->video().play());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/video-ended/", since) == 1; }, 30000));
    EXPECT_EQ(requestsTo("/video-ended/101/101004", since), 1);
    EXPECT_EQ(progress->readProgress(last), std::nullopt) << "watched to its end";
}

} // namespace
