// The libmpv controller against real HLS streams from the course simulator, with video and audio output
// switched off.
#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/MpvCore.h"
#include "player/tests/Failures.h"
#include "player/tests/LittleReadAhead.h"
#include "testsupport/CourseSim.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace hlv;
using namespace std::chrono_literals;
using hlv::testing_player::failureOf;

namespace {

// The text of the VideoStateError that every operation ends with once its controller is disposed
// or destroyed. The tests compare it exactly, so a cut-off operation cannot pass by failing for
// some other reason.
const QString kDisposed = QStringLiteral("MediaKitAdaptiveController already disposed");

// Runs `action` just before the n-th resumption (never for 0) of a suspended coroutine from now on. The
// controller's coroutines are resumed from the event loop (after an engine reply, a wait's outcome), so the
// action lands between the moment a reply arrived and the code that runs after it.
class BeforeResumption : public QObject {
public:
    // The filter sits on the application object, which Qt lets see the events of all objects in
    // its thread. A QCoreApplication must therefore exist before an instance is made. Resumptions
    // count from this moment, so whatever has to stay uncounted must have finished before.
    BeforeResumption(int n, std::function<void()> action) : m_left(n), m_action(std::move(action)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BeforeResumption() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool fired() const { return m_fired; }

protected:
    // Counts queued calls addressed to the application object itself. With n = 2 the first one
    // lowers m_left to 1, the second to 0 and runs the action. The test `m_left > 0` stops the
    // countdown there, so the action runs at most once, and n = 0 never starts it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall && m_left > 0 &&
            --m_left == 0) {
            // Set before the action runs. The action may spin the event loop again, as runTask
            // does, and filter further events; m_left is 0 by then, so these cannot start it a
            // second time.
            m_fired = true;
            m_action();
        }
        // False lets the event go on to its receiver, so the coroutine still resumes, now in a
        // world the action has changed. Returning true would swallow the resumption and leave the
        // waiting task hanging.
        return false;
    }

private:
    int m_left;
    bool m_fired = false;
    std::function<void()> m_action;
};

// An address together with the headers it must be requested with; the simulator answers 403 when
// the Referer is a different one.
struct Stream {
    QString url;
    VideoHeaders headers;
};

// GoogleTest builds a new fixture for each test, so faults, playlists and the request log of one
// simulator do not reach the next test. Controllers are locals of the test bodies and so go before
// the members that their callbacks use.
class MediaKitController : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initializeMediaEngine(); }

    // Builds a controller that needs neither screen nor sound device and whose errors are
    // collected in `errors`. The callbacks capture `this`, so the controller must not outlive the
    // fixture.
    std::unique_ptr<MediaKitAdaptiveController> makeController(MediaKitControllerOptions options = {}) {
        options.engineOptions.insert("vo", "null");
        options.engineOptions.insert("ao", "null");
        // A multiplier given by the caller is kept. The default reads the fixture's member each
        // time it is called, which lets a test change `multiplier` after the controller was built.
        if (!options.extraVolumeMultiplier)
            options.extraVolumeMultiplier = [this] { return multiplier; };
        auto controller = std::make_unique<MediaKitAdaptiveController>(std::move(options));
        QObject::connect(controller.get(), &AdaptiveVideoController::errorOccurred,
                         [this](const QString& error) { errors.append(error); });
        return controller;
    }

    // A stream of the simulator with the headers its site demands: clip-a (30 s) for 101001, the long clip
    // (10.5 min) for 101005.
    Stream grant(const QString& video) {
        // Asks the simulator's control interface for what a signed-in user would be granted: the
        // address of the stream and an object of header names and values.
        const QJsonObject answer =
            sim.control("POST", "stream-grant", {{"user", "1001"}, {"course", "101"}, {"video", video}})
                .toObject();
        Stream stream{answer.value("url").toString(), {}};
        const QJsonObject headers = answer.value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            stream.headers.insert(it.key(), it.value().toString());
        return stream;
    }

    // Pairs the signal that tells of a new position with the one that tells of an error, as the
    // updates that waitForProgress follows.
    static VideoUpdates positionUpdates(AdaptiveVideoController* controller) {
        return VideoUpdates::of(controller, &AdaptiveVideoController::positionChanged,
                                &AdaptiveVideoController::errorOccurred);
    }

    testsupport::CourseSim sim;
    // The engine's volume grows with the cube root of this: 10 gives 100 × 2.15443 = 215.443 at
    // full volume.
    double multiplier = 10;
    // The texts of errorOccurred in order of arrival, from all controllers a test makes. A test
    // that reuses a controller has to clear it between rounds.
    QStringList errors;
};

TEST_F(MediaKitController, OpensAStreamWhoseHeadersReachThePlaylistAndEverySegment) {
    auto controller = makeController();
    const Stream stream = grant("101001");
    // Marks the end of the request log, so that the check below sees what the engine asked for and
    // not the grant itself.
    const qint64 since = sim.lastRequest();
    runTask(controller->open(stream.url, stream.headers, true));
    EXPECT_TRUE(controller->isReady());
    EXPECT_GT(controller->duration(), 29s);
    EXPECT_LT(controller->duration(), 31s);
    EXPECT_EQ(controller->rate(), 1.0);

    // Playing: the position moves on.
    const VideoDurationReader position = [&] { return controller->position(); };
    // A position that moves by a second proves that segments were fetched and decoded; isReady()
    // and the duration are already there once open() returns.
    runTask(waitForProgress(position, positionUpdates(controller.get()), 1s, 20s));
    EXPECT_TRUE(controller->isPlaying());

    // Each logged request under the stream path counts as a playlist if it ends in .m3u8, else as
    // a segment. Both counts must be positive at the end, or the header checks in the loop could
    // pass without having run.
    int playlists = 0, segments = 0;
    for (const QJsonValue& entry : sim.requests(since)) {
        const QJsonObject request = entry.toObject();
        const QString path = request.value("path").toString();
        if (!path.startsWith("/khoa-hoc/stream/"))
            continue;
        SCOPED_TRACE(path.toStdString());
        (path.endsWith(".m3u8") ? playlists : segments)++;
        // 206 is the answer to a request for a byte range, which a media engine may send instead
        // of asking for the whole file.
        EXPECT_TRUE(request.value("status").toInt() == 200 || request.value("status").toInt() == 206);
        const QJsonObject headers = request.value("headers").toObject();
        // The log holds header names in lower case, while the granted headers keep the spelling of
        // the site, hence the two forms of each key.
        EXPECT_EQ(headers.value("cookie").toString(), stream.headers.value("Cookie"));
        EXPECT_EQ(headers.value("referer").toString(), stream.headers.value("Referer"));
        EXPECT_EQ(headers.value("user-agent").toString(), stream.headers.value("User-Agent"));
        // A header that the engine sends by default as well as from the given list, such as
        // User-Agent, would show up here twice.
        EXPECT_TRUE(request.value("duplicateHeaders").toArray().isEmpty());
    }
    EXPECT_GE(playlists, 1);
    EXPECT_GE(segments, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    runTask(controller->pause());
    runTask(controller->stop());
    EXPECT_FALSE(controller->isReady());
}

TEST_F(MediaKitController, AStreamRefusedForItsHeadersFailsOpenAndReportsItOnce) {
    auto controller = makeController();
    Stream stream = grant("101001");
    // Replaces the granted Referer and leaves the other headers valid, so the refusal can come
    // from this header alone.
    stream.headers.insert("Referer", sim.baseUrl() + "/");
    const auto error = failureOf<VideoEngineError>(controller->open(stream.url, stream.headers, true));
    EXPECT_TRUE(error.message().contains("403")) << error.message().toStdString();
    EXPECT_FALSE(error.message().contains("stream/")) << "the stream address stays out of the text";
    // Comparing with a list of one checks two things: the error was reported exactly once, and
    // with the same text that open() threw.
    EXPECT_EQ(errors, QStringList{error.message()});
    EXPECT_FALSE(controller->isReady());

    // A header that would break its line is never sent, whether the break is in its value or its name.
    for (const auto& [name, value] : {std::pair<QString, QString>{"X-Bad", "a\r\nInjected: yes"},
                                      std::pair<QString, QString>{"X-Bad\n", "a"}}) {
        Stream bad = grant("101001");
        bad.headers.insert(name, value);
        // The exception carries the name of the offending argument of open(), not the name of the
        // header.
        EXPECT_EQ(failureOf<VideoArgumentError>(controller->open(bad.url, bad.headers, true)).name(),
                  "headers")
            << name.toStdString();
    }
}

TEST_F(MediaKitController, SeeksExactlyOnTheLongClip) {
    auto controller = makeController();
    // Without an open stream there is no duration to seek within, so the call fails with a state
    // error instead of waiting for one.
    EXPECT_EQ(failureOf<VideoStateError>(controller->seekTo(90s)).message(),
              "Cannot seek before video metadata is ready.");

    const Stream stream = grant("101005");
    // Opened paused: the position then stays where the seek puts it, and the 2 s of tolerance need
    // not cover playback going on.
    runTask(controller->open(stream.url, stream.headers, false));
    EXPECT_GT(controller->duration(), 10min);
    runTask(controller->seekTo(90s));
    EXPECT_LE(std::chrono::abs(controller->position() - 90s), 2s);
    EXPECT_EQ(failureOf<VideoArgumentError>(controller->seekTo(-1s)).name(), "target");
    // A refused target must not have moved anything: the position is still the one of the seek
    // before.
    EXPECT_LE(std::chrono::abs(controller->position() - 90s), 2s);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(MediaKitController, AStreamWhoseMetadataNeverArrivesTimesOut) {
    MediaKitControllerOptions options;
    // Both bounds lie far below the 3000 ms for which the simulator holds the playlist back. The
    // error that comes out is the one about the first frame, and its text gives 200 ms as
    // 0:00:00.200000.
    options.firstFrameTimeout = 200ms;
    options.metadataTimeout = 200ms;
    auto controller = makeController(options);
    const Stream stream = grant("101001");
    // Added after the grant and before open(), so that the engine's first request for the playlist
    // already meets the delay.
    sim.addFault({{"path", "/khoa-hoc/stream/.*/index\\.m3u8"}, {"action", "delay"}, {"delayMs", 3000}});
    const auto error = failureOf<VideoTimeoutError>(controller->open(stream.url, stream.headers, true));
    EXPECT_EQ(error.message(), "Video output did not render its first frame within 0:00:00.200000.");
    EXPECT_EQ(error.timeout(), 200ms);
    EXPECT_EQ(errors, QStringList{error.message()});
    EXPECT_FALSE(controller->isReady());
}

// The service's odd or broken playlists, one after another on one controller: each that can never play fails
// its open with what the engine met, reported first, and not at the time-out (its bound is the default 20 s
// here); the odd ones that can play open.
TEST_F(MediaKitController, OddOrBrokenPlaylistsOpenOrFailWithWhatTheEngineMet) {
    struct Case {
        const char* kind;
        const char* failure; // words of the failure's text; none: the stream opens
    };
    // The failing kinds come first, so the ones that open also show that a controller is still
    // usable after five failed opens.
    const Case cases[] = {
        {"empty", "The video stream could not be played: the stream holds nothing to play"},
        {"not-a-playlist", "The video stream could not be played"},
        {"missing-segments", "HTTP error 404"},
        {"missing-variant", "HTTP error 404"},
        {"missing-key", "HTTP error 404"},
        {"empty-segment", nullptr},
        {"huge", nullptr},
        {"live", nullptr},
    };
    auto controller = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        sim.setPlaylist("101001", c.kind);
        // The controller is shared by all rounds; without this, `errors.first()` would still be
        // the report of an earlier case.
        errors.clear();
        const Stream stream = grant("101001");
        if (c.failure) {
            const auto error =
                failureOf<VideoEngineError>(controller->open(stream.url, stream.headers, true));
            EXPECT_TRUE(error.message().contains(c.failure)) << error.message().toStdString();
            // The open's own failure is the first report; what the stopping engine meets afterwards (a
            // request of the page it was given, answered 404) may follow it.
            ASSERT_FALSE(errors.isEmpty());
            EXPECT_EQ(errors.first(), error.message());
            EXPECT_FALSE(controller->isReady());
        } else {
            runTask(controller->open(stream.url, stream.headers, true));
            EXPECT_TRUE(controller->isReady());
            // Holds for the "live" kind too: a playlist of that kind must still give the
            // controller a duration above zero.
            EXPECT_GT(controller->duration(), 0s);
        }
    }
}

// Checks the values the engine itself holds, not those the controller remembers: `number` reads
// the engine's property on each call.
TEST_F(MediaKitController, ExtraVolumeRaisesTheEnginesCeilingAndVolume) {
    auto controller = makeController();
    auto number = [&](const char* name) { return runTask(controller->engineProperty(name)).toDouble(); };

    runTask(controller->setExtraVolumeEnabled(true));
    EXPECT_TRUE(controller->extraVolumeEnabled());
    EXPECT_EQ(number("volume-max"), 216);
    EXPECT_NEAR(number("volume"), 215.443469, 0.001);

    runTask(controller->setExtraVolumeEnabled(false));
    // Switching off brings the volume back to 100 but leaves the raised ceiling in place; 100 fits
    // under it.
    EXPECT_EQ(number("volume-max"), 216);
    EXPECT_NEAR(number("volume"), 100, 0.001);

    runTask(controller->setVolume(0));
    runTask(controller->setExtraVolumeEnabled(true));
    // The factor is applied to the volume set by the user, so a muted player stays muted: 0 ×
    // 2.154 is 0.
    EXPECT_NEAR(number("volume"), 0, 0.001);
    runTask(controller->setVolume(100));

    // Turned off and on again for the new multiplier to be taken up. The cube root of 3 is
    // 1.44225, so the volume becomes 144.225, while the ceiling is 150 and not just that volume
    // rounded up to 145.
    multiplier = 3;
    runTask(controller->setExtraVolumeEnabled(false));
    runTask(controller->setExtraVolumeEnabled(true));
    EXPECT_EQ(number("volume-max"), 150);
    EXPECT_NEAR(number("volume"), 144.224957, 0.001);

    // A failed change leaves the stored flag and volume as they were.
    runTask(controller->setExtraVolumeEnabled(false));
    // The cube root of 2000 is about 12.6, which would ask for a volume near 1260. The controller
    // refuses that with a range error.
    multiplier = 2000;
    EXPECT_THROW(runTask(controller->setExtraVolumeEnabled(true)), VideoRangeError);
    EXPECT_FALSE(controller->extraVolumeEnabled());
    // NaN has its own case because each comparison with it is false: a check written as "below 0
    // or above 100" would let it through.
    for (double bad : {100.5, -0.5, std::nan("")})
        EXPECT_THROW(runTask(controller->setVolume(bad)), VideoRangeError) << bad;
    EXPECT_EQ(controller->volume(), 100);
}

TEST_F(MediaKitController, ReopeningKeepsTheEventStreamsAndDisposeEndsEverything) {
    auto controller = makeController();
    QList<bool> playing;
    int positions = 0;
    // Connected once, before the first open. The second stream must reach the same connections,
    // since a page does not connect again when the video changes.
    QObject::connect(controller.get(), &AdaptiveVideoController::playingChanged,
                     [&](bool p) { playing.append(p); });
    QObject::connect(controller.get(), &AdaptiveVideoController::positionChanged,
                     [&](VideoDuration) { ++positions; });
    const VideoDurationReader position = [&] { return controller->position(); };
    const VideoUpdates updates = positionUpdates(controller.get());

    const Stream first = grant("101002");
    runTask(controller->open(first.url, first.headers, true));
    runTask(waitForProgress(position, updates, 500ms, 20s));
    const Stream second = grant("101001");
    runTask(controller->open(second.url, second.headers, true));
    // Taken after the second open, so the later growth can only come from the second stream.
    const int before = positions;
    runTask(waitForProgress(position, updates, 500ms, 20s));
    EXPECT_GT(positions, before);
    EXPECT_TRUE(playing.contains(true));
    runTask(controller->setRate(1.5));
    EXPECT_EQ(controller->rate(), 1.5);

    int disposedSignals = 0;
    QObject::connect(controller.get(), &AdaptiveVideoController::disposed, [&] { ++disposedSignals; });
    runTask(controller->dispose());
    // Disposing twice is allowed: the second call ends without an exception and without a second
    // `disposed` signal.
    runTask(controller->dispose());
    EXPECT_EQ(disposedSignals, 1);
    EXPECT_TRUE(controller->isDisposed());
    EXPECT_FALSE(controller->isReady());
    // Functions rather than tasks, because an operation starts when it is called; each has to be
    // called after the disposal.
    const std::pair<const char*, std::function<QCoro::Task<void>()>> operations[] = {
        {"open", [&] { return controller->open(first.url, first.headers, true); }},
        {"play", [&] { return controller->play(); }},
        {"pause", [&] { return controller->pause(); }},
        {"stop", [&] { return controller->stop(); }},
        {"seekTo", [&] { return controller->seekTo(1s); }},
        {"setRate", [&] { return controller->setRate(1); }},
        {"setVolume", [&] { return controller->setVolume(50); }},
        {"setExtraVolumeEnabled", [&] { return controller->setExtraVolumeEnabled(true); }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(failureOf<VideoStateError>(operation()).message(), kDisposed) << name;
    // The disposed error goes to the caller of the operation and is not sent through errorOccurred
    // as well.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(MediaKitController, SegmentsRefusedDuringPlaybackReachTheErrorStream) {
    auto controller = makeController(littleReadAhead());
    const Stream stream = grant("101005");
    runTask(controller->open(stream.url, stream.headers, true));
    // Set after open() succeeded, so the refusals meet playback and not the opening. The short
    // read-ahead leaves most of the long clip still to fetch, and -1 keeps the fault in force for
    // all later segments.
    sim.addFault(
        {{"path", "/khoa-hoc/stream/.*\\.ts"}, {"action", "status"}, {"status", 403}, {"times", -1}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 30000));
    EXPECT_TRUE(errors.first().contains("403")) << errors.first().toStdString();
    EXPECT_EQ(errors.size(), 1);
}

// The engine skips the segments it cannot fetch and reaches the end of the playlist: only the failed fetches
// tell such an end from a genuine one.
TEST_F(MediaKitController, AnEndReachedAfterTheServiceWentIsReportedAsAnError) {
    auto controller = makeController(littleReadAhead());
    const Stream stream = grant("101005");
    runTask(controller->open(stream.url, stream.headers, true));
    const VideoDurationReader position = [&] { return controller->position(); };
    runTask(waitForProgress(position, positionUpdates(controller.get()), 1s, 20s));
    // Checked while the service still answers, so that the true value further down is known to
    // come from the stop.
    EXPECT_FALSE(controller->streamIncomplete());

    sim.stop(); // every further request is refused
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 60000));
    EXPECT_TRUE(errors.first().startsWith("The video stream could not be played: "))
        << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains("Connection refused")) << errors.first().toStdString();
    // The engine's own line names the host, port and path it tried. The reported text may keep the
    // reason but none of these.
    for (const char* secret : {"127.0.0.1", "stream/", "tcp://"})
        EXPECT_FALSE(errors.first().contains(secret)) << secret;
    EXPECT_TRUE(controller->streamIncomplete());
    // Leaves time for a late second report, since more than one fetch fails after the stop.
    QTest::qWait(500);
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(MediaKitController, AConnectionDroppedOnceMidSegmentStillEndsAsAGenuineEnd) {
    auto controller = makeController(littleReadAhead());
    const Stream stream = grant("101002"); // 20 s
    // Opened paused, so the fault is in place before playback asks for the remaining segments.
    runTask(controller->open(stream.url, stream.headers, false));
    const qint64 since = sim.lastRequest();
    sim.addFault({{"path", "/khoa-hoc/stream/.*\\.ts"}, {"action", "close"}, {"times", 1}});
    // At four times the speed the 20 s clip is over in about 5 s, well inside the 30 s allowed.
    runTask(controller->setRate(4));
    runTask(controller->play());
    // Both conditions are needed: isPlaying() alone may be false before playback has begun, and
    // the position alone nears the end while the clip still runs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !controller->isPlaying() && controller->position() >= controller->duration() - 1s; },
        30000));
    EXPECT_FALSE(controller->streamIncomplete());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Without this the test would pass just as well if the fault had hit nothing and the clip had
    // simply played through.
    bool dropped = false;
    for (const QJsonValue& entry : sim.requests(since))
        dropped = dropped || entry.toObject().contains("fault");
    EXPECT_TRUE(dropped) << "a segment answer was cut off";
}

TEST(LibavLogTap, KeepsWhatFailedAndNeverTheAddressOfTheStream) {
    // Each line goes through both extractors. For a refused connection only the reason after the
    // address is kept; the "Opening" line, whose content is an address, yields nothing, and
    // neither does the HTTP status line.
    const struct {
        const char* line;
        const char* loadFailure;
        const char* connectionFailure;
    } cases[] = {
        {"Failed to open segment 314 of playlist 0\n", "Failed to open segment 314 of playlist 0", ""},
        {"Failed to reload playlist 0\n", "Failed to reload playlist 0", ""},
        {"Connection to tcp://127.0.0.1:41234?timeout=0 failed: Connection refused\n", "",
         "Connection refused"},
        {"Opening 'http://127.0.0.1:41234/khoa-hoc/stream/tok3n/seg-7.ts' for reading\n", "", ""},
        {"HTTP error 403 Forbidden\n", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibavLogTap::loadFailure(c.line), c.loadFailure) << c.line;
        EXPECT_EQ(LibavLogTap::connectionFailure(c.line), c.connectionFailure) << c.line;
    }
}

TEST_F(MediaKitController, TheNewestOfOverlappingOpensWins) {
    auto controller = makeController();
    // Clips of 30 s and 20 s, so that the duration tells at the end which of the two is open.
    const Stream thirty = grant("101001"), twenty = grant("101002");
    // Started but not awaited: it is still under way when the second open() begins and is finished
    // by the event loop that runs for the second.
    auto first = controller->open(thirty.url, thirty.headers, false);
    runTask(controller->open(twenty.url, twenty.headers, false));
    // Being overtaken is an outcome for the first caller and no playback error, so `errors` stays
    // empty.
    EXPECT_EQ(failureOf<VideoStateError>(std::move(first)).message(), "Another stream was opened meanwhile.");
    EXPECT_TRUE(controller->isReady());
    EXPECT_LT(controller->duration(), 21s);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(MediaKitController, CanBeDisposedOrDestroyedWhileItsEngineStarts) {
    auto early = makeController();
    auto waiting = early->setVolume(50); // waits for the engine
    runTask(early->dispose());
    EXPECT_THROW(runTask(std::move(waiting)), VideoStateError);
    EXPECT_EQ(failureOf<VideoStateError>(early->play()).message(), kDisposed);
    // Destroyed straight after construction, without a dispose(), while the engine may still be
    // starting.
    makeController().reset();

    auto later = makeController();
    runTask(later->setVolume(50));
    EXPECT_EQ(later->volume(), 50);
}

TEST_F(MediaKitController, AnEngineThatCannotStartComplainsThatItIsNotInitialized) {
    MediaKitControllerOptions options;
    // An option the engine does not know makes its start fail. Construction does not throw; the
    // failure comes out of the first operation that needs the engine, whatever address it was
    // given.
    options.engineOptions.insert("no-such-option", "1");
    auto controller = makeController(options);
    const auto error = failureOf<VideoStateError>(controller->open("http://127.0.0.1:9/x.m3u8", {}, true));
    // The engine's name and "not initialized" belong together: PlaybackPolicy::isUnsupportedEngine
    // accepts "libmpv not initialized" but not the bare "Not initialized".
    EXPECT_TRUE(error.message().contains(kMediaEngineName));
    EXPECT_TRUE(error.message().contains("not initialized"));
}

TEST(MpvSeekCommand, SendsTheTargetInSecondsWithFourDecimalsAsAnExactAbsoluteSeek) {
    const struct {
        VideoDuration target;
        const char* seconds;
    } cases[] = {
        {90s, "90.0000"},
        {88500ms, "88.5000"},
        {0s, "0.0000"},
        {123456us, "0.1235"},
        {1h + 2min + 3s + 456789us, "3723.4568"},
    };
    // The decimal point is libmpv's, whatever the user's locale.
    const QLocale before;
    // German writes a decimal comma, so a number formatted with the default locale would give
    // "90,0000". The default belongs to the whole process and is put back below for the other
    // tests.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto& c : cases)
        EXPECT_EQ(mpvSeekCommand(c.target), (QStringList{"seek", c.seconds, "absolute+exact"})) << c.seconds;
    QLocale::setDefault(before);
}

TEST_F(MediaKitController, ASeekEndsWithTheDisposedErrorWhenItsControllerGoes) {
    const Stream stream = grant("101005");
    const struct {
        const char* name;
        bool destroy;    // or dispose
        bool atTheReply; // just before the engine's reply to the seek is taken; else at once
    } cases[] = {
        {"destroyed at the reply", true, true},
        {"disposed at the reply", false, true},
        {"destroyed at once", true, false},
        {"disposed at once", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = makeController();
        runTask(controller->open(stream.url, stream.headers, false));
        // Takes the controller away in one of two ways. Disposal is run to its end here, even
        // inside the event filter, whereas a reset leaves no controller for the suspended seek to
        // return to.
        const auto end = [&] {
            if (c.destroy)
                controller.reset();
            else
                runTask(controller->dispose());
        };
        // Made after open() has finished, so that the first resumption counted belongs to the
        // seek. With 0 the filter stays idle and the action is called directly after the seek has
        // started.
        BeforeResumption atReply(c.atTheReply ? 1 : 0, end);
        auto seeking = controller->seekTo(90s);
        if (!c.atTheReply)
            end();
        EXPECT_EQ(failureOf<VideoStateError>(std::move(seeking)).message(), kDisposed);
        EXPECT_EQ(atReply.fired(), c.atTheReply);
    }
}

TEST_F(MediaKitController, AnOpenWaitingForTheStreamEndsAtOnceWhenItsControllerGoes) {
    const Stream stream = grant("101001");
    // Repeated without limit, because both rounds open the same stream and each has to find its
    // playlist held back.
    sim.addFault({{"path", "/khoa-hoc/stream/.*/index\\.m3u8"},
                  {"action", "delay"},
                  {"delayMs", 3000},
                  {"times", -1}});
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disposed");
        auto controller = makeController();
        auto opening = controller->open(stream.url, stream.headers, true);
        // By then open() waits for the playlist that the simulator holds back (else it ends at an earlier
        // step, the same way).
        QTimer::singleShot(300ms, [&] {
            if (destroy)
                controller.reset();
            else
                auto disposing = controller->dispose();
        });
        EXPECT_EQ(failureOf<VideoStateError>(std::move(opening)).message(), kDisposed);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(MediaKitController, AnOpenEndsWithTheDisposedErrorWhereverItsControllerIsDestroyed) {
    const Stream stream = grant("101001");
    // Destroyed just before the n-th resumption inside open(), for each n until open() completes before it.
    bool completed = false;
    // Declared outside the loop because the count of rounds is checked afterwards. The limit of 40
    // ends the loop if open() never completes before the controller is destroyed.
    int n = 1;
    for (; n <= 40 && !completed; ++n) {
        SCOPED_TRACE(n);
        auto controller = makeController();
        // Waits out the start of the engine, whose resumptions would otherwise be counted among
        // those of open().
        runTask(controller->engineProperty("volume")); // the engine is up
        BeforeResumption destroy(n, [&] { controller.reset(); });
        try {
            runTask(controller->open(stream.url, stream.headers, true));
            completed = true;
            // Reaching this point means that open() returned normally, which is right only if the
            // n-th resumption had not come yet.
            EXPECT_FALSE(destroy.fired()) << "open() went on after its controller was destroyed";
        } catch (const VideoStateError& error) {
            EXPECT_EQ(error.message(), kDisposed);
            EXPECT_TRUE(destroy.fired());
        }
    }
    EXPECT_TRUE(completed);
    // The loop raises n once more after the round that completes, so n > 5 means completion in
    // round 5 or later: at least four rounds destroyed the controller in the middle of open().
    EXPECT_GT(n, 5) << "open() waits for the engine several times";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
