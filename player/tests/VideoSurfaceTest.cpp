// The libmpv picture in a Qt Quick window under Xvfb (software OpenGL).
#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/MpvVideoSurface.h"
#include "player/VideoRenderSource.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QImage>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

// Spread of the grey levels in a frame: a blank or single-colour frame has next to none.
double variance(const QImage& frame) {
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = 0; y < frame.height(); y += 3)
        for (int x = 0; x < frame.width(); x += 3) {
            const double v = qGray(frame.pixel(x, y));
            sum += v;
            squares += v * v;
            ++n;
        }
    const double mean = sum / n;
    return squares / n - mean * mean;
}

class VideoSurface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        initializeMediaEngine();
    }

    void SetUp() override {
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 400);
        MediaKitControllerOptions options;
        options.engineOptions.insert("ao", "null");
        options.keepScreenAwake = platform.keepScreenAwake;
        options.lifecycle = platform.lifecycle;
        options.extraVolumeMultiplier = [] { return 3.0; };
        controller = std::make_unique<MediaKitAdaptiveController>(options);
    }

    void showSurface() {
        surface = controller->buildView(QColor("#FF204080"));
        surface->setParentItem(window->contentItem());
        surface->setSize(window->size());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void open(const QString& video) {
        const QJsonObject answer =
            sim.control("POST", "stream-grant", {{"user", "1001"}, {"course", "101"}, {"video", video}}).toObject();
        VideoHeaders headers;
        const QJsonObject h = answer.value("headers").toObject();
        for (auto it = h.begin(); it != h.end(); ++it)
            headers.insert(it.key(), it.value().toString());
        runTask(controller->open(answer.value("url").toString(), headers, true));
    }

    // Grabs frames until one shows a picture (the clip's test pattern), within the given number of grabs; between
    // two grabs it waits for the surface to draw a new frame.
    QImage firstPicture(int attempts = 100) {
        QSignalSpy drawn(qobject_cast<MpvVideoSurface*>(surface), &MpvVideoSurface::frameDrawn);
        QImage frame;
        for (int i = 0; i < attempts; ++i) {
            frame = window->grabWindow();
            if (variance(frame) > 200)
                return frame;
            drawn.wait(200);
        }
        return frame;
    }

    fakes::FakePlatform platform;
    testsupport::CourseSim sim;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<MediaKitAdaptiveController> controller;
    QQuickItem* surface = nullptr;
};

TEST_F(VideoSurface, ShowsThePictureFittedWithBarsInTheBackgroundColour) {
    showSurface();
    // Before anything plays, the surface is its background colour.
    const QImage empty = window->grabWindow();
    EXPECT_EQ(empty.pixelColor(320, 200), QColor("#204080"));

    open("101001");
    const QImage frame = firstPicture();
    frame.save(QStringLiteral("%1/video-surface.png").arg(qEnvironmentVariable("HLV_TEST_ARTIFACTS", "/tmp")));
    EXPECT_GT(variance(frame), 200) << "the frame is blank";
    // 16:9 in 640×400: bars of 20 pixels above and below in the background colour.
    const QColor bar = frame.pixelColor(320, 5);
    EXPECT_NEAR(bar.red(), 0x20, 4);
    EXPECT_NEAR(bar.green(), 0x40, 4);
    EXPECT_NEAR(bar.blue(), 0x80, 4);
    EXPECT_NE(frame.pixelColor(320, 200), QColor("#204080"));

    // Upright: the clip's yellow name label sits at the bottom left.
    auto yellow = [&](int top) {
        int n = 0;
        for (int y = top; y < top + 40; ++y)
            for (int x = 20; x < 100; ++x) {
                const QColor c = frame.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 200 && c.blue() < 80;
            }
        return n;
    };
    const int bottom = yellow(330), top = yellow(30);
    ASSERT_GT(bottom + top, 50) << "the clip has no name label (the simulator's media need the DejaVu font)";
    EXPECT_GT(bottom, top) << "the picture is upside down";
}

TEST_F(VideoSurface, ShowsAStreamThatStartedBeforeTheSurfaceExisted) {
    open("101002");
    showSurface();
    EXPECT_GT(variance(firstPicture()), 200) << "the frame is blank";
}

TEST_F(VideoSurface, KeepsTheDisplayAwakeWhilePlayingAndPausesInTheBackground) {
    showSurface();
    open("101002");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isPlaying(); }, 20000));
    EXPECT_EQ(platform.keepScreenAwake->history, QList<bool>{true});

    platform.lifecycle->moveTo(AppLifecycleState::hidden);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isPlaying(); }, 20000));
    EXPECT_EQ(platform.keepScreenAwake->history, (QList<bool>{true, false}));
    // Coming back does not resume: the engine, asked after anything the return could have sent, still pauses.
    platform.lifecycle->moveTo(AppLifecycleState::resumed);
    EXPECT_EQ(runTask(controller->engineProperty("pause")), "yes");
    EXPECT_FALSE(controller->isPlaying());
}

TEST_F(VideoSurface, SurvivesTheControllerGoingFirst) {
    showSurface();
    open("101002");
    firstPicture(20);
    runTask(controller->dispose());
    controller.reset();
    window->grabWindow();
    EXPECT_EQ(platform.keepScreenAwake->history.value(platform.keepScreenAwake->history.size() - 1, false), false);
    delete surface;
    window.reset();
}

TEST_F(VideoSurface, SurvivesTheSurfaceGoingFirst) {
    showSurface();
    open("101002");
    firstPicture(20);
    delete surface;
    window.reset();
    EXPECT_EQ(platform.keepScreenAwake->history.value(platform.keepScreenAwake->history.size() - 1, false), false);
    runTask(controller->seekTo(5s));
    runTask(controller->dispose());
}

// A render source with nothing to draw that records what its surface asks of it.
class RecordingRenderSource : public VideoRenderSource {
public:
    std::shared_ptr<MpvHandle> renderHandle() const override { return nullptr; }
    bool isPlaying() const override { return playing; }
    void setBackground(const QColor& color) override { background = color; }
    void renderContextAttached() override {}
    void pause() override { ++pauses; }
    void play(bool on) {
        playing = on;
        Q_EMIT playingChanged(on);
    }

    bool playing = false;
    QColor background;
    int pauses = 0;
};

TEST(VideoSurfaceLifecycle, OnlyGoingToTheBackgroundPauses) {
    fakes::FakePlatform platform;
    RecordingRenderSource source;
    MpvVideoSurface surface(&source, QColor("#FF204080"), platform.keepScreenAwake, platform.lifecycle);
    EXPECT_EQ(source.background, QColor("#FF204080"));
    const struct {
        AppLifecycleState state;
        int pauses;
    } steps[] = {
        {AppLifecycleState::inactive, 0}, // the student clicked another program: still watching
        {AppLifecycleState::resumed, 0},
        {AppLifecycleState::hidden, 1},
        {AppLifecycleState::inactive, 1},
        {AppLifecycleState::paused, 2},
        {AppLifecycleState::resumed, 2},
    };
    for (const auto& step : steps) {
        platform.lifecycle->moveTo(step.state);
        EXPECT_EQ(source.pauses, step.pauses) << static_cast<int>(step.state);
    }
}

TEST(VideoSurfaceLifecycle, KeepsTheDisplayAwakeWhileItsSourcePlaysAndOutlivesIt) {
    fakes::FakePlatform platform;
    auto source = std::make_unique<RecordingRenderSource>();
    MpvVideoSurface surface(source.get(), Qt::black, platform.keepScreenAwake, platform.lifecycle);
    source->play(true);
    source->play(false);
    source->play(true);
    source.reset();
    EXPECT_EQ(platform.keepScreenAwake->history, (QList<bool>{true, false, true, false}));
    platform.lifecycle->moveTo(AppLifecycleState::hidden); // nothing left to pause
}

} // namespace
