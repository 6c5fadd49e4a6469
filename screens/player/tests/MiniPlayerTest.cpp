// The mini player: its window's place and size without a window, then the real program under the test
// display moving a video playing from the simulator (real libmpv) into the mini window and back.
#include "testsupport/UiHarness.h"

#include "player/MpvVideoSurface.h"
#include "screens/player/MiniPlayer.h"
#include "screens/player/PlaybackFlow.h"
#include "screens/player/PlayerScreenController.h"
#include "shell/RouteArgs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QScreen>

#include <iostream>

using namespace hlv;
using namespace hlv::uitest;

namespace {

TEST(MiniWindowPlace, OpensWhereItWasLeftWhileThatFitsTheScreens) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect second(1920, 0, 1280, 1024);
    const struct {
        const char* name;
        std::optional<QRect> stored;
        QRect expected;
    } cases[] = {
        {"nothing stored: bottom right, 24 in", std::nullopt, QRect(1496, 831, 400, 225)},
        {"kept", QRect(100, 200, 640, 360), QRect(100, 200, 640, 360)},
        {"on the second screen", QRect(2000, 100, 480, 270), QRect(2000, 100, 480, 270)},
        {"a size off 16:9 gets its height from its width", QRect(100, 100, 480, 400),
         QRect(100, 100, 480, 270)},
        {"too small", QRect(100, 100, 50, 20), QRect(100, 100, 240, 135)},
        {"larger than the screen", QRect(0, 0, 4000, 2250), QRect(0, 0, 1920, 1080)},
        {"partly off its screen: moved in", QRect(1800, 1000, 400, 225), QRect(1520, 855, 400, 225)},
        {"on a screen gone since: the default place", QRect(5000, 3000, 400, 225),
         QRect(1496, 831, 400, 225)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(miniwindow::restoredPlace(c.stored, {screen, second}), c.expected) << c.name;
}

TEST(MiniWindowPlace, ResizesFromItsCornerKeepingSixteenByNine) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect start(1000, 500, 400, 225);
    const struct {
        const char* name;
        QPointF delta;
        QRect expected;
    } cases[] = {
        {"wider", {160, 0}, QRect(1000, 500, 560, 315)},
        {"taller: the width follows", {0, 90}, QRect(1000, 500, 560, 315)},
        {"the larger of the two moves", {16, 90}, QRect(1000, 500, 560, 315)},
        {"narrower, down to the minimum", {-300, -300}, QRect(1000, 500, 240, 135)},
        {"held at the screen's edge", {2000, 0}, QRect(1000, 500, 920, 518)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(miniwindow::resized(start, c.delta, screen), c.expected) << c.name;
    EXPECT_EQ(miniwindow::scaled(start, 1.25, screen), QRect(1000, 500, 500, 281));
}

TEST(MiniWindowPlace, StoredFormReadsBackAndRefusesAnythingElse) {
    EXPECT_EQ(miniwindow::decode(miniwindow::encode(QRect(-20, 30, 400, 225))), QRect(-20, 30, 400, 225));
    for (const char* text : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "0,0,0,10", "0,0,-5,10"})
        EXPECT_FALSE(miniwindow::decode(text).has_value()) << text;
}

class MiniPlayerUi : public PlayerUiSimTest {
protected:
    std::unique_ptr<Ui> start(bool dark = false, QVariantMap environment = {}) {
        auto ui = signedIn(dark, &platform, std::move(environment));
        ui->resize(1100, 700);
        return ui;
    }
    static MiniPlayer* miniOf(Ui& ui) { return ui.shell().findChild<MiniPlayer*>(); }
    static bool playingFrom(PlayerScreenController* page, qint64 atLeastMs) {
        return page->flow()->opened() && page->flow()->playing() && page->flow()->positionMs() >= atLeastMs;
    }
    int requestsTo(const QString& pathStart, qint64 since) {
        int n = 0;
        for (const QJsonValue& entry : sim().requests(since))
            n += entry.toObject()[QStringLiteral("path")].toString().startsWith(pathStart) ? 1 : 0;
        return n;
    }
    int requestsEndingWith(const QString& pathEnd, qint64 since) {
        int n = 0;
        for (const QJsonValue& entry : sim().requests(since))
            n += entry.toObject()[QStringLiteral("path")].toString().endsWith(pathEnd) ? 1 : 0;
        return n;
    }
    // Two grabs of the window's picture that differ: the video moves there.
    static bool pictureMoves(QQuickWindow* window) {
        QImage first;
        return waitUntil([&] {
            const QImage shot = window->grabWindow();
            const QPoint centre(shot.width() / 2, shot.height() / 4);
            if (qGray(shot.pixel(centre)) <= 40)
                return false; // black: no picture yet
            if (first.isNull()) {
                first = shot;
                return false;
            }
            return shot != first;
        });
    }
    // The whole display (both windows as the student sees them) to $HLV_SCREENSHOT_DIR, when set.
    static void screenshotOfTheDisplay(const QString& name) {
        const QByteArray dir = qgetenv("HLV_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(1500); // the controls' fade, and a resized picture's next frames
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(dir) + "/" + name +
                                                             ".png");
    }
    // A key pressed in the mini window. A display without a window manager does not always hand the keyboard
    // to a new window: the key then goes to the window's key handler directly.
    static void keyIn(MiniPlayer* mini, Qt::Key key) {
        QQuickWindow* window = mini->window();
        window->requestActivate();
        if (QTest::qWaitForWindowActive(window, 2000))
            QTest::keyClick(window, key);
        else
            mini->handleKey(key, Qt::NoModifier);
    }

    fakes::FakePlatform platform;
};

TEST_F(MiniPlayerUi, PlaysOnInItsWindowWhileTheMainWindowMovesOnAndReopensTheSamePlayer) {
    auto ui = start();
    PlayerScreenController* page = openPlayer(*ui, "101005", "Hội thoại dài ở nhà hàng");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingFrom(page, 500); })) << page->flow()->message().toStdString();
    MiniPlayer* mini = miniOf(*ui);
    ASSERT_TRUE(mini);
    const QPointer<PlayerScreenController> player(page);
    const qint64 since = sim().lastRequest();

    // P on the page: the video goes into a frameless window on top; the page shows the placeholder.
    QElapsedTimer clock;
    clock.start();
    qint64 lastOnPage = -1, firstInWindow = -1;
    QObject::connect(qobject_cast<MpvVideoSurface*>(page->lastVideoView()), &MpvVideoSurface::frameDrawn,
                     [&] { lastOnPage = clock.elapsed(); });
    const QMetaObject::Connection built =
        QObject::connect(page, &PlayerScreenController::videoViewBuilt, [&](QQuickItem* surface) {
            QObject::connect(qobject_cast<MpvVideoSurface*>(surface), &MpvVideoSurface::frameDrawn, [&] {
                if (firstInWindow < 0)
                    firstInWindow = clock.elapsed();
            });
        });
    ui->key(Qt::Key_P);
    ASSERT_TRUE(waitUntil([&] { return mini->active() && mini->window() && mini->window()->isExposed(); }));
    QObject::disconnect(built);
    QQuickWindow* window = mini->window();
    EXPECT_TRUE(window->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->size(), QSize(400, 225));
    EXPECT_TRUE(ui->find("player_mini_placeholder"));
    EXPECT_EQ(ui->text("player_mini_message"), "Đang phát trong cửa sổ thu nhỏ");
    EXPECT_FALSE(ui->find("player_video_box")) << "two surfaces of one video";
    EXPECT_TRUE(pictureMoves(window)) << "no moving picture in the mini window";
    // The picture moves from one window to the other; the figure is reported, not held to a bound here.
    std::cout << "from the page's last new frame to the mini window's first: " << firstInWindow - lastOnPage
              << " ms (the page drew its last at " << lastOnPage << " ms after P)" << std::endl;
    EXPECT_EQ(requestsEndingWith("/index.m3u8", since), 0) << "the stream was opened again";
    EXPECT_FALSE(
        Ui::inside(window->contentItem(), "mini_player_watermark")->property("text").toString().isEmpty());
    mini->setHovered(true);
    screenshotOfTheDisplay("mini-player-over-the-main-window-light");
    for (const QSize size : {QSize(1280, 800), QSize(480, 800)}) {
        ui->resize(size.width(), size.height());
        ui->screenshot(QStringLiteral("player-mini-placeholder-light-%1").arg(size.width()));
    }
    ui->resize(1100, 700);
    mini->setHovered(false);

    // The main window goes back to the lesson list: the video plays on, reporting its view time.
    ui->shell().navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));
    ASSERT_TRUE(player) << "closing the route ended the mini player's video";
    const qint64 leftAt = player->flow()->positionMs();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/viewtime/", since) > 0; }, 25000))
        << "no view time reported while mini";
    EXPECT_GT(player->flow()->positionMs(), leftAt);

    // The keys of the mini window: Space pauses and plays, Escape goes back to the full player.
    keyIn(mini, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !player->flow()->playing(); }));
    EXPECT_TRUE(mini->controlsVisible()) << "paused: the controls stay";
    keyIn(mini, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return player->flow()->playing(); }));

    const qint64 before = player->flow()->positionMs();
    keyIn(mini, Qt::Key_Escape);
    QQuickItem* screen = ui->waitFor("player_screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(qvariant_cast<PlayerScreenController*>(screen->property("controller")), player.data())
        << "a new player instead of the same one";
    EXPECT_FALSE(mini->active());
    ASSERT_TRUE(waitUntil([&] { return ui->find("player_video_box") && playingFrom(player, before); }));
    EXPECT_EQ(requestsTo("/token-video-one", since), 0) << "a new token for the same video";
    EXPECT_EQ(requestsEndingWith("/index.m3u8", since), 0) << "the stream was opened again";
    EXPECT_TRUE(pictureMoves(ui->window));
}

TEST_F(MiniPlayerUi, ClosingEndsTheVideoAndATakeoverOrAnotherVideoEndsTheMiniPlayer) {
    auto ui = start(false, environmentWith("seekPolicy", {{"maxSeekCount", 0}}));
    MiniPlayer* mini = miniOf(*ui);
    ASSERT_TRUE(mini);

    // Closed from its window while the page is still open: the page goes with the video.
    {
        QPointer<PlayerScreenController> player = openPlayer(*ui, "101001", "Lời chào");
        ASSERT_TRUE(waitUntil([&] { return player && playingFrom(player, 0); }));
        ui->click("player_mini_button");
        ASSERT_TRUE(waitUntil([&] { return mini->active() && mini->window(); }));
        QQuickItem* close = Ui::inside(mini->window()->contentItem(), "mini_player_close_button");
        ASSERT_TRUE(close);
        QMetaObject::invokeMethod(close, "clicked");
        ASSERT_TRUE(waitUntil([&] { return !player && !ui->find("player_screen"); }));
        EXPECT_FALSE(mini->active());
        EXPECT_EQ(ui->shell().navigator()->depth(), 0);
    }

    // Another video opened from the main window ends the one in the mini window, which left its page.
    {
        QPointer<PlayerScreenController> player = openPlayer(*ui, "101001", "Lời chào");
        ASSERT_TRUE(waitUntil([&] { return player && playingFrom(player, 0); }));
        ASSERT_TRUE(mini->enter(player));
        ui->shell().navigator()->pop();
        ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));
        ASSERT_TRUE(player);
        PlayerScreenController* next = openPlayer(*ui, "101002", "Giới thiệu tên");
        ASSERT_TRUE(next);
        EXPECT_NE(next, player.data());
        ASSERT_TRUE(waitUntil([&] { return !player; })) << "two videos play";
        EXPECT_FALSE(mini->active());
        ASSERT_TRUE(waitUntil([&] { return playingFrom(next, 0); }));
        EXPECT_EQ(next->flow()->currentVideoId(), "101002");

        // A seek refused by the policy shows its message in the mini window.
        ASSERT_TRUE(mini->enter(next));
        ASSERT_TRUE(waitUntil([&] { return mini->window() != nullptr; }));
        keyIn(mini, Qt::Key_Right);
        ASSERT_TRUE(waitUntil([&] { return !mini->message().isEmpty(); })) << "no message for a refused seek";
        EXPECT_TRUE(mini->message().startsWith("Đã đạt giới hạn tua video")) << mini->message().toStdString();
        EXPECT_TRUE(Ui::inside(mini->window()->contentItem(), "mini_player_message")->isVisible());
    }

    // A takeover ends the mini player and shows the notice in the main window.
    {
        mini->close();
        ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));
        const qint64 opened = sim().lastRequest();
        QPointer<PlayerScreenController> player = openPlayer(*ui, "101001", "Lời chào");
        ASSERT_TRUE(waitUntil([&] { return player && playingFrom(player, 0); }));
        // Read to its end, so that no refused segment can come before the session's own check finds the
        // takeover.
        ASSERT_TRUE(waitUntil([&] { return requestsEndingWith("/seg_014.ts", opened) > 0; }));
        const qint64 entered = sim().lastRequest();
        ASSERT_TRUE(mini->enter(player));
        ASSERT_TRUE(waitUntil([&] { return mini->window() && !ui->find("player_video_box"); }));
        EXPECT_EQ(requestsEndingWith("/index.m3u8", entered), 0) << "the stream was opened again";
        ui->shell().navigator()->pop();
        sim().takeover(kDemoUserId);
        ASSERT_TRUE(ui->waitFor("session_ended_notice", 40000))
            << int(ui->auth().status()) << " " << ui->auth().messageText().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !player && !mini->active() && !mini->window(); }));
    }
}

TEST_F(MiniPlayerUi, TheWindowKeepsItsPlaceAndSizeForTheNextTime) {
    auto ui = start(true);
    MiniPlayer* mini = miniOf(*ui);
    PlayerScreenController* page = openPlayer(*ui, "101001", "Lời chào");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingFrom(page, 0); }));
    ASSERT_TRUE(mini->enter(page));
    ASSERT_TRUE(waitUntil([&] { return mini->window() && mini->window()->isExposed(); }));
    // + makes it a quarter larger, and the place is written at once.
    keyIn(mini, Qt::Key_Plus);
    ASSERT_TRUE(waitUntil([&] { return mini->window()->width() == 500; }));
    const auto stored = platform.preferences->getString(miniwindow::kGeometryKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(miniwindow::decode(*stored)->size(), QSize(500, 281));
    mini->setHovered(true);
    screenshotOfTheDisplay("mini-player-over-the-main-window-dark");
    for (const QSize size : {QSize(1280, 800), QSize(480, 800)}) {
        ui->resize(size.width(), size.height());
        ui->screenshot(QStringLiteral("player-mini-placeholder-dark-%1").arg(size.width()));
    }
    ui->resize(1100, 700);
    mini->close();
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));

    page = openPlayer(*ui, "101001", "Lời chào");
    ASSERT_TRUE(waitUntil([&] { return playingFrom(page, 0); }));
    ASSERT_TRUE(mini->enter(page));
    ASSERT_TRUE(waitUntil([&] { return mini->window() != nullptr; }));
    EXPECT_EQ(mini->window()->size(), QSize(500, 281));
    mini->close();
}

} // namespace
