// The libmpv picture in a Qt Quick window under Xvfb (software OpenGL).
#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/MpvVideoSurface.h"
#include "player/VideoRenderSource.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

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

// Pixels of a region that are yellow (the clip's name label, bottom left) or white (its clock, at the top).
int countIn(const QImage& frame, const QRect& region, bool yellow) {
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            n += c.red() > 200 && c.green() > 200 && (yellow ? c.blue() < 80 : c.blue() > 200);
        }
    return n;
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
           std::abs(a.blue() - b.blue()) <= 4;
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
            sim.control("POST", "stream-grant", {{"user", "1001"}, {"course", "101"}, {"video", video}})
                .toObject();
        VideoHeaders headers;
        const QJsonObject h = answer.value("headers").toObject();
        for (auto it = h.begin(); it != h.end(); ++it)
            headers.insert(it.key(), it.value().toString());
        runTask(controller->open(answer.value("url").toString(), headers, true));
    }

    // Grabs frames until one shows a picture (the clip's test pattern), within the given number of grabs;
    // between two grabs it waits for the surface to draw a new frame.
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
    frame.save(
        QStringLiteral("%1/video-surface.png").arg(qEnvironmentVariable("HLV_TEST_ARTIFACTS", "/tmp")));
    EXPECT_GT(variance(frame), 200) << "the frame is blank";
    // The tests draw with Mesa's software rasteriser (Xvfb): the engine hands it the picture in RGB.
    EXPECT_TRUE(runTask(controller->engineProperty("vf")).contains(QLatin1String("bgr0")));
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

TEST_F(VideoSurface, DrawsThePictureInTheItemsPlaceUnderTheItemsAboveItEitherWay) {
    // A 16:9 surface inside the window, a square of the scene over its top right corner.
    window->setColor(QColor("#204080"));
    surface = controller->buildView(QColor("#FF204080"));
    surface->setParentItem(window->contentItem());
    surface->setPosition(QPointF(160, 100));
    surface->setSize(QSizeF(320, 180));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nRectangle { x: 440; y: 100; width: 40; height: 40; color: \"#00FF00\" }", QUrl());
    std::unique_ptr<QQuickItem> cover(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(cover) << component.errorString().toStdString();
    cover->setParentItem(window->contentItem());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* video = qobject_cast<MpvVideoSurface*>(surface);
    open("101001");

    for (const bool underScene : {true, false}) {
        SCOPED_TRACE(underScene ? "under the scene" : "in the scene");
        video->setUnderlayAllowed(underScene);
        ASSERT_TRUE(QTest::qWaitFor([&] { return video->drawnUnderScene() == underScene; }, 5000));
        QImage frame;
        const QRect picture(160, 100, 320, 180);
        // The margins of the way just left may still shape the first frame drawn the new way (the engine
        // takes them asynchronously): wait for a frame with the label in place, then check it whole.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = window->grabWindow();
                return variance(frame.copy(picture)) > 200 &&
                       countIn(frame, QRect(162, 245, 50, 33), true) > 20;
            },
            20000))
            << "no picture in the item, or none with the clip's name label at the item's bottom left";
        frame.save(QStringLiteral("%1/video-surface-%2.png")
                       .arg(qEnvironmentVariable("HLV_TEST_ARTIFACTS", "/tmp"), underScene ? "under" : "in"));
        EXPECT_TRUE(near(frame.pixelColor(470, 110), QColor("#00FF00")))
            << "the scene is not drawn over the picture";
        for (const QPoint outside : {QPoint(80, 200), QPoint(560, 200), QPoint(320, 50), QPoint(320, 350)})
            EXPECT_TRUE(near(frame.pixelColor(outside), QColor("#204080")))
                << "the picture spills out of the item at " << outside.x() << "," << outside.y();
        // Fitted to the item and upright: besides the name label in the item's bottom left corner, the clip's
        // clock along the top.
        EXPECT_GT(countIn(frame, QRect(160, 100, 170, 35), false),
                  countIn(frame, QRect(160, 245, 170, 35), false) + 20)
            << "the picture is upside down";
    }
}

TEST_F(VideoSurface, TakesTheVideoWhileHiddenSoTheStreamLoadsOnce) {
    // The player page shows the surface only once the stream is open: by then it must already draw, or the
    // engine opens the file without video and loads it a second time when the surface shows.
    showSurface();
    surface->setVisible(false);
    runTask(controller->engineProperty("idle-active")); // the engine runs
    QSignalSpy frames(window.get(), &QQuickWindow::frameSwapped);
    window->update();
    ASSERT_TRUE(frames.wait(5000));
    const qint64 since = sim.lastRequest();
    open("101001");
    surface->setVisible(true);
    EXPECT_GT(variance(firstPicture()), 200) << "the frame is blank";
    QMap<QString, int> segments;
    for (const QJsonValue& entry : sim.requests(since))
        if (const QString path = entry.toObject().value("path").toString(); path.endsWith(".ts"))
            ++segments[path];
    ASSERT_FALSE(segments.isEmpty());
    for (auto it = segments.cbegin(); it != segments.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " was loaded again";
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
    EXPECT_EQ(platform.keepScreenAwake->history.value(platform.keepScreenAwake->history.size() - 1, false),
              false);
    delete surface;
    window.reset();
}

TEST_F(VideoSurface, SurvivesTheSurfaceGoingFirst) {
    showSurface();
    open("101002");
    firstPicture(20);
    delete surface;
    window.reset();
    EXPECT_EQ(platform.keepScreenAwake->history.value(platform.keepScreenAwake->history.size() - 1, false),
              false);
    runTask(controller->seekTo(5s));
    runTask(controller->dispose());
}

// A render source with nothing to draw that records what its surface asks of it.
class RecordingRenderSource : public VideoRenderSource {
public:
    std::shared_ptr<MpvHandle> renderHandle() const override { return nullptr; }
    bool isPlaying() const override { return playing; }
    void setBackground(const QColor& color) override { background = color; }
    void setShade(double opacity) override { shade = opacity; }
    void setPictureMargins(const QMargins& m, const QSize& target) override {
        margins = m;
        marginsTarget = target;
    }
    void renderContextAttached(bool) override {}
    void pause() override { ++pauses; }
    void play(bool on) {
        playing = on;
        Q_EMIT playingChanged(on);
    }

    bool playing = false;
    QColor background;
    double shade = -1;
    QMargins margins;
    QSize marginsTarget;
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
        {AppLifecycleState::resumed, 0},  {AppLifecycleState::hidden, 1},  {AppLifecycleState::inactive, 1},
        {AppLifecycleState::paused, 2},   {AppLifecycleState::resumed, 2},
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

// Which way the picture is drawn, by what the scene does to the item.
TEST(VideoSurfacePlacement, GoesUnderTheSceneOnlyWhereNothingAltersTheItem) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    using Mode = VideoPlacement::Mode;
    QQuickWindow window;
    window.resize(640, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const struct {
        const char* what;
        std::function<void(QQuickItem& parent, MpvVideoSurface& surface)> change;
        Mode mode;
        QRect pixels;
    } cases[] = {
        {"as it is", [](QQuickItem&, MpvVideoSurface&) {}, Mode::underScene, QRect(40, 60, 320, 180)},
        {"moved", [](QQuickItem& p, MpvVideoSurface&) { p.setPosition(QPointF(100, 20)); }, Mode::underScene,
         QRect(140, 80, 320, 180)},
        {"scaled",
         [](QQuickItem& p, MpvVideoSurface&) {
             p.setTransformOrigin(QQuickItem::TopLeft);
             p.setScale(0.5);
         },
         Mode::underScene, QRect(20, 30, 160, 90)},
        {"inside a clipping parent", [](QQuickItem& p, MpvVideoSurface&) { p.setClip(true); },
         Mode::underScene, QRect(40, 60, 320, 180)},
        {"cut by a clipping parent",
         [](QQuickItem& p, MpvVideoSurface&) {
             p.setClip(true);
             p.setSize(QSizeF(200, 400));
         },
         Mode::inScene,
         {}},
        {"fading", [](QQuickItem& p, MpvVideoSurface&) { p.setOpacity(0.5); }, Mode::inScene, {}},
        {"turned", [](QQuickItem& p, MpvVideoSurface&) { p.setRotation(10); }, Mode::inScene, {}},
        {"partly outside the window",
         [](QQuickItem&, MpvVideoSurface& s) { s.setX(500); },
         Mode::inScene,
         {}},
        {"refused by its container",
         [](QQuickItem&, MpvVideoSurface& s) { s.setUnderlayAllowed(false); },
         Mode::inScene,
         {}},
        {"hidden", [](QQuickItem&, MpvVideoSurface& s) { s.setVisible(false); }, Mode::none, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRenderSource source;
        QQuickItem parent(window.contentItem());
        parent.setSize(QSizeF(640, 400));
        MpvVideoSurface surface(&source, Qt::black, nullptr, nullptr, &parent);
        surface.setPosition(QPointF(40, 60));
        surface.setSize(QSizeF(320, 180));
        c.change(parent, surface);
        window.update();
        // The surface places itself as soon as it has a size; an ancestor's change is seen at the next frame.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return surface.placement().mode == c.mode &&
                       (c.mode != Mode::underScene || surface.placement().pixels == c.pixels);
            },
            5000))
            << "mode " << static_cast<int>(surface.placement().mode);
        EXPECT_EQ(surface.drawnUnderScene(), c.mode == Mode::underScene);
        if (c.mode == Mode::underScene) {
            EXPECT_EQ(surface.placement().pixels, c.pixels);
            // The engine is told to leave the rest of the window to the scene.
            EXPECT_EQ(source.marginsTarget, QSize(640, 400));
            EXPECT_EQ(source.margins, QMargins(c.pixels.left(), c.pixels.top(), 640 - c.pixels.right() - 1,
                                               400 - c.pixels.bottom() - 1));
        } else if (c.mode == Mode::inScene) {
            EXPECT_EQ(source.margins, QMargins()) << "the picture fills its own framebuffer";
        }
    }
}

} // namespace
