// The libmpv controller against real HLS streams from the course simulator, with video and audio output
// switched off.
#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "testsupport/CourseSim.h"
#include "testsupport/TestSupport.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

struct Stream {
    QString url;
    VideoHeaders headers;
};

class MediaKitController : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initializeMediaEngine(); }

    std::unique_ptr<MediaKitAdaptiveController> makeController(MediaKitControllerOptions options = {}) {
        options.engineOptions.insert("vo", "null");
        options.engineOptions.insert("ao", "null");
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
        const QJsonObject answer = sim.control("POST", "stream-grant",
                                               {{"user", "1001"}, {"course", "101"}, {"video", video}})
                                       .toObject();
        Stream stream{answer.value("url").toString(), {}};
        const QJsonObject headers = answer.value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            stream.headers.insert(it.key(), it.value().toString());
        return stream;
    }

    template <typename E>
    E failureOf(QCoro::Task<void>&& task) {
        try {
            runTask(std::move(task));
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "failed otherwise: " << other.what();
            throw;
        }
        ADD_FAILURE() << "no failure";
        throw std::logic_error("no failure");
    }

    testsupport::CourseSim sim;
    double multiplier = 10;
    QStringList errors;
};

TEST_F(MediaKitController, OpensAStreamWhoseHeadersReachThePlaylistAndEverySegment) {
    auto controller = makeController();
    const Stream stream = grant("101001");
    const qint64 since = sim.lastRequest();
    runTask(controller->open(stream.url, stream.headers, true));
    EXPECT_TRUE(controller->isReady());
    EXPECT_GT(controller->duration(), 29s);
    EXPECT_LT(controller->duration(), 31s);
    EXPECT_EQ(controller->rate(), 1.0);

    // Playing: the position moves on.
    const VideoDurationReader position = [&] { return controller->position(); };
    const VideoUpdates updates = VideoUpdates::of(static_cast<AdaptiveVideoController*>(controller.get()),
                                                  &AdaptiveVideoController::positionChanged,
                                                  &AdaptiveVideoController::errorOccurred);
    runTask(waitForProgress(position, updates, 1s, 20s));
    EXPECT_TRUE(controller->isPlaying());

    int playlists = 0, segments = 0;
    for (const QJsonValue& entry : sim.requests(since)) {
        const QJsonObject request = entry.toObject();
        const QString path = request.value("path").toString();
        if (!path.startsWith("/khoa-hoc/stream/"))
            continue;
        SCOPED_TRACE(path.toStdString());
        (path.endsWith(".m3u8") ? playlists : segments)++;
        EXPECT_TRUE(request.value("status").toInt() == 200 || request.value("status").toInt() == 206);
        const QJsonObject headers = request.value("headers").toObject();
        EXPECT_EQ(headers.value("cookie").toString(), stream.headers.value("Cookie"));
        EXPECT_EQ(headers.value("referer").toString(), stream.headers.value("Referer"));
        EXPECT_EQ(headers.value("user-agent").toString(), stream.headers.value("User-Agent"));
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
    stream.headers.insert("Referer", sim.baseUrl() + "/");
    const auto error = failureOf<VideoEngineError>(controller->open(stream.url, stream.headers, true));
    EXPECT_TRUE(error.message().contains("403")) << error.message().toStdString();
    EXPECT_FALSE(error.message().contains("stream/")) << "the stream address stays out of the text";
    EXPECT_EQ(errors, QStringList{error.message()});
    EXPECT_FALSE(controller->isReady());

    // A header that would break its line is never sent.
    stream.headers.insert("X-Bad", "a\r\nInjected: yes");
    EXPECT_EQ(failureOf<VideoArgumentError>(controller->open(stream.url, stream.headers, true)).name(), "headers");
}

TEST_F(MediaKitController, SeeksExactlyOnTheLongClip) {
    auto controller = makeController();
    EXPECT_EQ(failureOf<VideoStateError>(controller->seekTo(90s)).message(),
              "Cannot seek before video metadata is ready.");

    const Stream stream = grant("101005");
    runTask(controller->open(stream.url, stream.headers, false));
    EXPECT_GT(controller->duration(), 10min);
    runTask(controller->seekTo(90s));
    EXPECT_LE(std::chrono::abs(controller->position() - 90s), 2s);
    EXPECT_EQ(failureOf<VideoArgumentError>(controller->seekTo(-1s)).name(), "target");
    EXPECT_LE(std::chrono::abs(controller->position() - 90s), 2s);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(MediaKitController, AStreamWhoseMetadataNeverArrivesTimesOut) {
    MediaKitControllerOptions options;
    options.firstFrameTimeout = 200ms;
    options.metadataTimeout = 200ms;
    auto controller = makeController(options);
    const Stream stream = grant("101001");
    sim.addFault({{"path", "/khoa-hoc/stream/.*/index\\.m3u8"}, {"action", "delay"}, {"delayMs", 3000}});
    const auto error = failureOf<VideoTimeoutError>(controller->open(stream.url, stream.headers, true));
    EXPECT_EQ(error.message(), "Video output did not render its first frame within 0:00:00.200000.");
    EXPECT_EQ(error.timeout(), 200ms);
    EXPECT_EQ(errors, QStringList{error.message()});
    EXPECT_FALSE(controller->isReady());
}

TEST_F(MediaKitController, ExtraVolumeRaisesTheEnginesCeilingAndVolume) {
    auto controller = makeController();
    auto number = [&](const char* name) { return runTask(controller->engineProperty(name)).toDouble(); };

    runTask(controller->setExtraVolumeEnabled(true));
    EXPECT_TRUE(controller->extraVolumeEnabled());
    EXPECT_EQ(number("volume-max"), 216);
    EXPECT_NEAR(number("volume"), 215.443469, 0.001);

    runTask(controller->setExtraVolumeEnabled(false));
    EXPECT_EQ(number("volume-max"), 216);
    EXPECT_NEAR(number("volume"), 100, 0.001);

    runTask(controller->setVolume(0));
    runTask(controller->setExtraVolumeEnabled(true));
    EXPECT_NEAR(number("volume"), 0, 0.001);
    runTask(controller->setVolume(100));

    multiplier = 3;
    runTask(controller->setExtraVolumeEnabled(false));
    runTask(controller->setExtraVolumeEnabled(true));
    EXPECT_EQ(number("volume-max"), 150);
    EXPECT_NEAR(number("volume"), 144.224957, 0.001);

    // A failed change leaves the stored flag and volume as they were.
    runTask(controller->setExtraVolumeEnabled(false));
    multiplier = 2000;
    EXPECT_THROW(runTask(controller->setExtraVolumeEnabled(true)), VideoRangeError);
    EXPECT_FALSE(controller->extraVolumeEnabled());
    for (double bad : {100.5, -0.5, std::nan("")})
        EXPECT_THROW(runTask(controller->setVolume(bad)), VideoRangeError) << bad;
    EXPECT_EQ(controller->volume(), 100);
}

TEST_F(MediaKitController, ReopeningKeepsTheEventStreamsAndDisposeEndsEverything) {
    auto controller = makeController();
    QList<bool> playing;
    int positions = 0;
    QObject::connect(controller.get(), &AdaptiveVideoController::playingChanged, [&](bool p) { playing.append(p); });
    QObject::connect(controller.get(), &AdaptiveVideoController::positionChanged, [&](VideoDuration) { ++positions; });
    const VideoDurationReader position = [&] { return controller->position(); };
    const VideoUpdates updates = VideoUpdates::of(static_cast<AdaptiveVideoController*>(controller.get()),
                                                  &AdaptiveVideoController::positionChanged,
                                                  &AdaptiveVideoController::errorOccurred);

    const Stream first = grant("101002");
    runTask(controller->open(first.url, first.headers, true));
    runTask(waitForProgress(position, updates, 500ms, 20s));
    const Stream second = grant("101001");
    runTask(controller->open(second.url, second.headers, true));
    const int before = positions;
    runTask(waitForProgress(position, updates, 500ms, 20s));
    EXPECT_GT(positions, before);
    EXPECT_TRUE(playing.contains(true));
    runTask(controller->setRate(1.5));
    EXPECT_EQ(controller->rate(), 1.5);

    int disposedSignals = 0;
    QObject::connect(controller.get(), &AdaptiveVideoController::disposed, [&] { ++disposedSignals; });
    runTask(controller->dispose());
    runTask(controller->dispose());
    EXPECT_EQ(disposedSignals, 1);
    EXPECT_TRUE(controller->isDisposed());
    EXPECT_FALSE(controller->isReady());
    const QString disposed = "MediaKitAdaptiveController already disposed";
    EXPECT_EQ(failureOf<VideoStateError>(controller->open(first.url, first.headers, true)).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->play()).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->pause()).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->stop()).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->seekTo(1s)).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->setRate(1)).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->setVolume(50)).message(), disposed);
    EXPECT_EQ(failureOf<VideoStateError>(controller->setExtraVolumeEnabled(true)).message(), disposed);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(MediaKitController, SegmentsRefusedDuringPlaybackReachTheErrorStream) {
    MediaKitControllerOptions options;
    // Little read-ahead, so that the refusal meets segments still to be fetched.
    options.engineOptions.insert("cache", "no");
    options.engineOptions.insert("demuxer-readahead-secs", "2");
    auto controller = makeController(options);
    const Stream stream = grant("101005");
    runTask(controller->open(stream.url, stream.headers, true));
    sim.addFault({{"path", "/khoa-hoc/stream/.*\\.ts"}, {"action", "status"}, {"status", 403}, {"times", -1}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 30000));
    EXPECT_TRUE(errors.first().contains("403")) << errors.first().toStdString();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(MediaKitController, TheNewestOfOverlappingOpensWins) {
    auto controller = makeController();
    const Stream thirty = grant("101001"), twenty = grant("101002");
    auto first = controller->open(thirty.url, thirty.headers, false);
    runTask(controller->open(twenty.url, twenty.headers, false));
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
    EXPECT_EQ(failureOf<VideoStateError>(early->play()).message(), "MediaKitAdaptiveController already disposed");
    makeController().reset();

    auto later = makeController();
    runTask(later->setVolume(50));
    EXPECT_EQ(later->volume(), 50);
}

TEST_F(MediaKitController, AnEngineThatCannotStartComplainsThatItIsNotInitialized) {
    MediaKitControllerOptions options;
    options.engineOptions.insert("no-such-option", "1");
    auto controller = makeController(options);
    const auto error = failureOf<VideoStateError>(controller->open("http://127.0.0.1:9/x.m3u8", {}, true));
    EXPECT_TRUE(error.message().contains(kMediaEngineName));
    EXPECT_TRUE(error.message().contains("not initialized"));
}

} // namespace
