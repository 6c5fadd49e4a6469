// The player page in a real window under the test display: the real libmpv engine (picture on, sound off)
// playing the simulator's streams, the real MPRIS player on the test's session bus.
#include "testsupport/UiHarness.h"

#include "catalog/CourseFind.h"
#include "core/MediaEngine.h"
#include "host/MprisMediaControls.h"
#include "player/ExtraVolume.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/MpvVideoSurface.h"
#include "player/ProgressStore.h"
#include "screens/player/PlaybackFlow.h"
#include "screens/player/PlayerScreenController.h"
#include "shell/RouteArgs.h"
#include "shell/WindowPopups.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <iostream>

using namespace hlv;
using namespace hlv::uitest;
using namespace std::chrono_literals;

namespace {

class PlayerUi : public PlayerUiSimTest {
protected:
    std::unique_ptr<Ui> start(QVariantMap environment = {}, bool dark = false) {
        auto ui = signedIn(dark, &platform, std::move(environment));
        ui->resize(1100, 700);
        return ui;
    }
    static bool playingAt(PlayerScreenController* page, qint64 atLeastMs = 0) {
        return page->flow()->opened() && page->flow()->playing() && page->flow()->positionMs() >= atLeastMs;
    }

    // Pixels clearly brighter than media black inside the item's rectangle of a window grab.
    static int brightPixels(const QImage& shot, const QQuickItem* item) {
        const QRect area =
            item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() & shot.rect();
        int bright = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                bright += qGray(shot.pixel(x, y)) > 60 ? 1 : 0;
        return bright;
    }
    // The views the player area shows: "picture" (the video box), "busy" (the indicator, drawn: its inner
    // item visible) and "error" (the card). Exactly one is right.
    static QStringList shownViews(const Ui& ui) {
        QStringList shown;
        if (ui.find("player_video_box"))
            shown << "picture";
        if (const QQuickItem* busy = ui.find("player_loading"))
            if (const auto* drawn = busy->property("contentItem").value<QQuickItem*>();
                drawn && drawn->isVisible())
                shown << "busy";
        if (ui.find("player_error_card"))
            shown << "error";
        return shown;
    }
    static QString nameOf(PlaybackFlow::View view) {
        switch (view) {
        case PlaybackFlow::View::Picture:
            return "picture";
        case PlaybackFlow::View::Busy:
            return "busy";
        case PlaybackFlow::View::Error:
            return "error";
        }
        return {};
    }

    fakes::FakePlatform platform;
};

TEST_F(PlayerUi, PlaysTheStreamWithTheWatermarkAndAnswersTheKeyboard) {
    auto ui = start();
    PlayerScreenController* page =
        openPlayer(*ui, "101005", "Hội thoại dài ở nhà hàng"); // long enough to play at 2x throughout
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingAt(page, 500); })) << page->flow()->message().toStdString();

    // The picture is the test pattern, not the black of an empty view.
    QQuickItem* box = ui->waitFor("player_video_box");
    ASSERT_TRUE(box);
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = ui->window->grabWindow();
        const QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 4));
        return qGray(shot.pixel(centre.toPoint())) > 40;
    })) << "no picture in the video box";
    EXPECT_EQ(ui->text("player_watermark"), ui->auth().sessionValue().userName);
    EXPECT_FALSE(ui->text("player_watermark").isEmpty());
    EXPECT_EQ(ui->text("player_title"), "Hội thoại dài ở nhà hàng");
    ui->screenshot("player-wide-controls");

    // Space pauses and plays again.
    ui->key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !page->flow()->playing(); }));
    // Paused under the controls the window draws nothing between two moves of the watermark: no animation
    // runs and the video asks for no frame.
    ASSERT_TRUE(page->flow()->controlsVisible());
    EXPECT_TRUE(ui->waitFor("player_video_box")->findChild<MpvVideoSurface*>()->drawnUnderScene());
    {
        // Counted from the quiet after one move of the watermark to the next one, so what the pause itself
        // changed (drawn late on a loaded machine) is not counted.
        QSignalSpy moves(page->flow(), &PlaybackFlow::watermarkMoved);
        ASSERT_TRUE(moves.wait(8000));
        QSignalSpy frames(ui->window, &QQuickWindow::frameSwapped);
        for (int i = 0; i < 25 && frames.wait(400); ++i) // until the move has been drawn
            frames.clear();
        qsizetype framesBeforeMove = -1;
        QObject::connect(page->flow(), &PlaybackFlow::watermarkMoved, ui->window, [&] {
            framesBeforeMove = framesBeforeMove < 0 ? frames.count() : framesBeforeMove;
        });
        ASSERT_TRUE(waitUntil([&] { return framesBeforeMove >= 0; }, 8000));
        // Usually none; on a loaded machine a few redraws come from the engine now and then, so the figure is
        // reported rather than held to a bound here (what the idle page costs is a benchmark's business).
        std::cout << "frames drawn by the paused page between two watermark moves: " << framesBeforeMove
                  << std::endl;
    }
    // The scrim of the shown controls is the picture drawn darker by the engine, not a layer over it: the
    // paused picture is 0.8 of itself (black at 20 %) while they show, and itself again once they hide.
    {
        auto meanGray = [&] {
            const QImage shot = ui->window->grabWindow();
            const QRect band = box->mapRectToScene(QRectF(box->width() * 0.1, box->height() * 0.05,
                                                          box->width() * 0.8, box->height() * 0.25))
                                   .toAlignedRect() &
                               shot.rect();
            double sum = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    sum += qGray(shot.pixel(x, y));
            return sum / std::max(1, band.width() * band.height());
        };
        const double shaded = meanGray();
        page->flow()->toggleControls();
        ASSERT_FALSE(page->flow()->controlsVisible());
        ASSERT_TRUE(waitUntil([&] { return meanGray() > shaded * 1.15; })) << "the picture stayed dark";
        const double plain = meanGray();
        EXPECT_GT(plain, 40) << "too dark a part of the picture to compare";
        EXPECT_NEAR(shaded / plain, 0.8, 0.05);
        page->flow()->showControls();
        EXPECT_TRUE(waitUntil([&] { return std::abs(meanGray() / plain - 0.8) < 0.05; }));
    }
    ui->key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return page->flow()->playing(); }));

    // Volume keys and mute.
    ui->key(Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return page->controls()->volume() == 95.0; }));
    ui->key(Qt::Key_M);
    ASSERT_TRUE(waitUntil([&] { return page->controls()->volume() == 0.0; }));
    ui->key(Qt::Key_M);
    ASSERT_TRUE(waitUntil([&] { return page->controls()->volume() == 95.0; }));

    // A finger opens the volume control with its button; a tap anywhere else closes it and still does its
    // own work there.
    page->flow()->showControls();
    ASSERT_TRUE(waitUntil([&] { return ui->find("player-volume-button")->isEnabled(); }));
    ui->tap("player-volume-button");
    ASSERT_TRUE(waitUntil([&] { return page->controls()->volumeExpanded(); }));
    EXPECT_TRUE(page->flow()->controlsVisible()) << "a finger's lifting hid the controls";
    ui->tap("player_play_button");
    EXPECT_TRUE(waitUntil([&] { return !page->controls()->volumeExpanded(); }));
    ASSERT_TRUE(waitUntil([&] { return !page->flow()->playing(); }));
    ui->tap("player_play_button");
    ASSERT_TRUE(waitUntil([&] { return page->flow()->playing(); }));

    // The speed menu: "2x" plays at rate 2 and the label follows.
    ui->click("player_speed_button");
    ui->click("player_speed_2x");
    ASSERT_TRUE(waitUntil([&] { return page->flow()->video().rate() == 2.0; }));
    EXPECT_EQ(ui->text("player_speed_button"), "2x");
    // The menu's closing gives the keyboard back to the page.
    ASSERT_TRUE(waitUntil([&] {
        return !popups::anyOpen(ui->window) && ui->focused() &&
               ui->focused()->objectName() == "player_screen";
    })) << (ui->focused() ? ui->focused()->metaObject()->className() : "no focus");

    // F enters the window's real full screen, Escape leaves it with the previous geometry back.
    const QRect before = ui->window->geometry();
    ui->key(Qt::Key_F);
    ASSERT_TRUE(waitUntil([&] { return ui->window->visibility() == QWindow::FullScreen; }));
    EXPECT_TRUE(page->fullScreen());
    EXPECT_FALSE(ui->find("player_title")) << "only the player area in full screen";
    EXPECT_FALSE(ui->find("player_contents_panel"));
    ui->screenshot("player-fullscreen");
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return ui->window->visibility() != QWindow::FullScreen; }));
    ASSERT_TRUE(waitUntil([&] { return ui->window->geometry() == before; })) << "geometry not restored";
    EXPECT_EQ(ui->shell().navigator()->currentRouteName(), routes::player) << "Escape only left full screen";

    // Typing in the contents filter: Space is a space, not play/pause.
    ui->type("player_contents_filter", "Bài 1");
    typeText(ui->window, " ");
    EXPECT_EQ(ui->text("player_contents_filter"), "Bài 1 ");
    EXPECT_TRUE(page->flow()->playing());

    // A press on the video (away from its buttons) takes the keys back from the field.
    QTest::mouseClick(ui->window, Qt::LeftButton, Qt::NoModifier,
                      box->mapToScene(QPointF(box->width() / 4, box->height() / 4)).toPoint());
    ASSERT_TRUE(
        waitUntil([&] { return ui->focused() && ui->focused()->objectName() == "player_focus_sink"; }));

    // The controls hide after a while of playing and a move of the pointer brings them back.
    ASSERT_TRUE(waitUntil([&] { return !page->flow()->controlsVisible(); }, 12000));
    ui->screenshot("player-wide-hidden");
    QTest::mouseMove(ui->window, box->mapToScene(QPointF(20, 20)).toPoint());
    QTest::mouseMove(ui->window, box->mapToScene(QPointF(40, 40)).toPoint());
    EXPECT_TRUE(waitUntil([&] { return page->flow()->controlsVisible(); }, 2000));

    // Closing the page in full screen gives the window back as it was.
    ui->key(Qt::Key_F);
    ASSERT_TRUE(waitUntil([&] { return ui->window->visibility() == QWindow::FullScreen; }));
    ui->shell().navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));
    // The window manager answers the state change a little later.
    EXPECT_TRUE(waitUntil([&] { return ui->window->visibility() != QWindow::FullScreen; }));
    EXPECT_TRUE(waitUntil([&] { return ui->window->geometry() == before; }));
}

// The keys go to whoever has the focus: a focused control keeps its own keys, a menu or drawer its own, and
// the player's keys act only with the focus on the page or the video.
TEST_F(PlayerUi, ThePlayersKeysActOnlyWithTheFocusOnTheVideo) {
    auto ui = start();
    PlayerScreenController* page = openPlayer(*ui, "101005");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingAt(page, 500); })) << page->flow()->message().toStdString();
    PlaybackFlow* flow = page->flow();
    auto focusedName = [&] { return ui->focused() ? ui->focused()->objectName() : QString(); };
    auto noSeekOn = [&](Qt::Key key) {
        const qint64 before = flow->positionMs();
        ui->key(key);
        QTest::qWait(300);
        return flow->positionMs() < before + 5'000;
    };

    // Tab reaches the controls even while they are hidden, shows them and holds them up.
    flow->pointerLeft();
    ASSERT_TRUE(waitUntil([&] { return !flow->controlsVisible(); }));
    for (int i = 0; i < 12 && focusedName() != "player_play_button"; ++i)
        ui->key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "player_play_button");
    EXPECT_TRUE(flow->controlsVisible());
    flow->pointerLeft();
    EXPECT_TRUE(flow->controlsVisible()) << "the controls hid under the keyboard's focus";

    // Space presses the focused button once; the arrows are not the player's while a button has the focus.
    ui->key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !flow->playing(); }));
    QTest::qWait(200);
    EXPECT_FALSE(flow->playing()) << "Space toggled twice";
    EXPECT_TRUE(noSeekOn(Qt::Key_Right));
    ui->key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return flow->playing(); }));

    // A click on the video takes the keys back: the focus leaves the controls, which may hide again.
    QQuickItem* box = ui->waitFor("player_video_box");
    QTest::mouseClick(ui->window, Qt::LeftButton, Qt::NoModifier,
                      box->mapToScene(QPointF(box->width() / 4, box->height() / 4)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "player_focus_sink"; }));
    flow->showControls();
    flow->pointerLeft();
    EXPECT_TRUE(waitUntil([&] { return !flow->controlsVisible(); }, 2000));

    // The open speed menu has Up and Down for itself; the volume stays.
    const double volume = page->controls()->volume();
    ui->click("player_speed_button");
    ASSERT_TRUE(ui->waitFor("player_speed_2x"));
    ui->key(Qt::Key_Down);
    ui->key(Qt::Key_Down);
    EXPECT_EQ(page->controls()->volume(), volume);
    EXPECT_TRUE(noSeekOn(Qt::Key_Right));
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_speed_2x"); }));
    EXPECT_EQ(ui->shell().navigator()->currentRouteName(), routes::player) << "Escape left the page";

    // The contents drawer keeps the arrows too.
    ui->resize(800, 700);
    ui->click("player_contents_button");
    ASSERT_TRUE(ui->waitFor("player_contents_drawer_panel"));
    EXPECT_TRUE(noSeekOn(Qt::Key_Right));
    ui->key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_contents_drawer_panel"); }));

    // With the focus back on the video, the keys are the player's again.
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "player_focus_sink"; }))
        << focusedName().toStdString();
    const qint64 before = flow->positionMs();
    ui->key(Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return flow->positionMs() >= before + 8'000; }));
    ui->key(Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return page->controls()->volume() == volume - 5; }));
}

// The playing page in both appearances at a wide and a narrow width: the picture shows and the bottom bar's
// buttons stay inside the window. With HLV_SCREENSHOT_DIR set, each is saved as a picture to look at.
TEST_F(PlayerUi, ThePlayingPageFitsInBothAppearancesAndWidths) {
    for (const bool dark : {false, true}) {
        for (const int width : {1280, 480}) {
            const std::string tag = std::string(dark ? "dark-" : "light-") + std::to_string(width);
            auto ui = start({}, dark);
            ui->resize(width, 800);
            PlayerScreenController* page = openPlayer(*ui, "101001");
            ASSERT_TRUE(page) << tag;
            ASSERT_TRUE(waitUntil([&] { return playingAt(page, 300); })) << tag;
            QQuickItem* box = ui->waitFor("player_video_box");
            ASSERT_TRUE(box) << tag;
            EXPECT_TRUE(waitUntil([&] { return brightPixels(ui->window->grabWindow(), box) > 1000; })) << tag;
            for (const char* key : {"player_play_button", "player_mini_button", "player_fullscreen_button"}) {
                QQuickItem* button = ui->waitFor(QString::fromLatin1(key));
                ASSERT_TRUE(button) << tag << " " << key;
                const QRectF at = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
                EXPECT_TRUE(QRectF(0, 0, width, 800).contains(at)) << tag << " " << key;
            }
            ui->screenshot(QString::fromStdString("player-" + tag));
        }
    }
}

TEST_F(PlayerUi, TheContentsPanelBesideFromAThousandAndInADrawerBelow) {
    auto ui = start({}, true); // in the dark theme
    PlayerScreenController* page = openPlayer(*ui, "101001");
    ASSERT_TRUE(page);
    ui->resize(1000, 700);
    ASSERT_TRUE(ui->waitFor("player_contents_panel"));
    EXPECT_FALSE(ui->find("player_contents_button"));
    ASSERT_TRUE(ui->waitFor("player_contents_video_101001"));
    EXPECT_FALSE(ui->find("player_contents_video_101001")->isEnabled())
        << "the current video cannot be tapped";

    // Filtering by a lesson title keeps all of its videos and documents.
    ui->type("player_contents_filter", "Bài 1: Chào hỏi");
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_contents_video_101005"); }));
    EXPECT_TRUE(ui->find("player_contents_video_101002"));
    EXPECT_TRUE(ui->find("player_contents_document_9101"));
    EXPECT_FALSE(ui->find("player_contents_video_101003"));

    ui->resize(480, 800);
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_contents_panel"); }));
    ASSERT_TRUE(waitUntil([&] { return playingAt(page, 300); })) << page->flow()->message().toStdString();
    ui->click("player_contents_button");
    ASSERT_TRUE(ui->waitFor("player_contents_drawer_panel"));
    // The picture goes on beside the open drawer, dimmed, not black.
    QQuickItem* box = ui->waitFor("player_video_box");
    ASSERT_TRUE(box);
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = ui->window->grabWindow();
        const QPointF visible = box->mapToScene(QPointF(box->width() * 0.1, box->height() / 4));
        return qGray(shot.pixel(visible.toPoint())) > 25;
    })) << "no picture beside the drawer";
    ui->screenshot("player-narrow-drawer-dark");

    // Another video from the drawer: the drawer closes and the session loads it.
    ui->click("player_contents_video_101002");
    ASSERT_TRUE(
        waitUntil([&] { return page->flow()->currentVideoId() == "101002" && page->flow()->opened(); }));
    EXPECT_TRUE(waitUntil([&] { return !ui->find("player_contents_drawer_panel"); }, 3000));
    ui->screenshot("player-narrow-dark");
}

TEST_F(PlayerUi, ASavedPositionPromptsAndEachAnswerDoesItsPart) {
    auto ui = start();
    auto progress = ui->app->registry().get<ProgressStore>();
    const ProgressKey key{kDemoUserId, "101", "101005"};
    progress->writeProgress(key, 75s);

    PlayerScreenController* page = openPlayer(*ui, "101005");
    ASSERT_TRUE(page);
    ASSERT_TRUE(ui->waitFor("video-resume-text"));
    EXPECT_TRUE(ui->findText("Tiếp tục xem?"));
    EXPECT_EQ(ui->text("video-resume-text"),
              "Bạn đã xem đến 1:15. Bạn có muốn tiếp tục từ vị trí này không?");
    EXPECT_FALSE(page->flow()->playing());
    ui->key(Qt::Key_Space);
    EXPECT_FALSE(page->flow()->playing()) << "the keys wait for the answer";
    ui->screenshot("player-resume-prompt");
    ui->click("video-resume-accept");
    ASSERT_TRUE(waitUntil([&] { return playingAt(page, 75'000); }));
    EXPECT_LT(page->flow()->positionMs(), 85'000);

    ui->shell().navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return !ui->find("player_screen"); }));
    page = openPlayer(*ui, "101005");
    ASSERT_TRUE(ui->waitFor("video-resume-text"));
    ui->click("video-resume-restart");
    ASSERT_TRUE(waitUntil([&] { return playingAt(page); }));
    EXPECT_LT(page->flow()->positionMs(), 5'000);
    EXPECT_EQ(progress->readProgress(key), std::nullopt) << "starting over removes the entry";
}

TEST_F(PlayerUi, SeeksFollowThePolicyOnButtonsKeysAndSlider) {
    auto ui = start(environmentWith("seekPolicy", {{"maxSeekCount", 1}}));
    PlayerScreenController* page = openPlayer(*ui, "101005");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingAt(page); }));
    EXPECT_EQ(ui->waitFor("player_forward10_button")->property("tip").toString(), "+10 giây");

    // The one seek allowed moves the player; then every way of seeking is closed.
    ui->key(Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return page->flow()->positionMs() >= 10'000; }));
    ASSERT_TRUE(waitUntil([&] { return !page->flow()->canSeek(); }));
    for (const char* key : {"player_back10_button", "player_forward10_button"}) {
        QQuickItem* button = ui->waitFor(key);
        EXPECT_FALSE(button->isEnabled()) << key;
        EXPECT_EQ(button->property("tip").toString(), "Hết lượt tua") << key;
    }
    EXPECT_FALSE(ui->waitFor("player_position_slider")->isEnabled());
    const qint64 at = page->flow()->positionMs();
    ui->key(Qt::Key_Right);
    QTest::qWait(0);
    EXPECT_LT(page->flow()->positionMs(), at + 8'000) << "the arrow key is closed too";

    // A seek asked for anyway (a desktop media key) is denied with the session's message.
    page->flow()->seekBy(10);
    ASSERT_TRUE(waitUntil([&] { return !ui->text("snack_bar_text").isEmpty(); }));
    EXPECT_EQ(ui->text("snack_bar_text"), "Đã đạt giới hạn tua video (1). Xem tuần tự hoặc mở lại bài.");
    ui->screenshot("player-seek-denied");
}

TEST_F(PlayerUi, ATakeoverDuringPlaybackClosesThePlayerWithTheNotice) {
    auto ui = start();
    PlayerScreenController* page = openPlayer(*ui, "101001");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingAt(page); }));
    sim().takeover(kDemoUserId);
    ASSERT_TRUE(ui->waitFor("session_ended_notice", 40000));
    ASSERT_TRUE(
        waitUntil([&] { return ui->shell().navigator()->depth() == 0 && !ui->find("player_screen"); }));
}

TEST_F(PlayerUi, ExtraVolumeWarnsOnceForEachUser) {
    {
        auto ui = start(); // the simulator's configuration: multiplier 10
        PlayerScreenController* page = openPlayer(*ui, "101001");
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitUntil([&] { return playingAt(page); }));
        auto* video = qobject_cast<MediaKitAdaptiveController*>(&page->flow()->video());
        ASSERT_TRUE(video);

        page->flow()->showControls();
        ui->click("player-extra-volume-toggle");
        ASSERT_TRUE(ui->waitFor("player-extra-volume-warning-text"));
        ui->screenshot("player-extra-volume-warning");
        ui->click("player-extra-volume-warning-cancel");
        ASSERT_TRUE(waitUntil([&] { return !ui->find("player-extra-volume-warning-text"); }));
        EXPECT_FALSE(video->extraVolumeEnabled());
        EXPECT_FALSE(platform.preferences->contains(ExtraVolumeWarningStore::kPreferencesKey))
            << "Huỷ stores nothing";

        // The controls may have hidden themselves meanwhile on a slow machine.
        page->flow()->showControls();
        ui->click("player-extra-volume-toggle");
        ui->click("player-extra-volume-warning-active");
        ASSERT_TRUE(waitUntil([&] { return page->controls()->extraVolume(); }));
        EXPECT_EQ(runTask(video->engineProperty("volume-max")).toDouble(), 216.0);
        EXPECT_EQ(page->controls()->extraTip(), "Tắt âm lượng tăng cường 10×");
    }
    {
        // After a restart the same user is not warned again.
        auto ui = start(); // the simulator's configuration: multiplier 10
        PlayerScreenController* page = openPlayer(*ui, "101001");
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitUntil([&] { return playingAt(page); }));
        page->flow()->showControls();
        ui->click("player-extra-volume-toggle");
        ASSERT_TRUE(waitUntil([&] { return page->controls()->extraVolume(); }));
        EXPECT_FALSE(ui->find("player-extra-volume-warning-text"));
    }
}

TEST_F(PlayerUi, TheDesktopMediaControlsFollowTheOpenVideo) {
    auto mpris = std::make_shared<host::MprisMediaControls>();
    platform.mediaControls = mpris;
    auto ui = start();
    PlayerScreenController* page = openPlayer(*ui, "101001", "Phần 1: Lời chào trong ngày");
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return playingAt(page); }));

    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(bus);
    ASSERT_TRUE(waitUntil([&] { return bus->isServiceRegistered(mpris->serviceName()).value(); }));
    QDBusInterface player(mpris->serviceName(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player");
    const QVariantMap metadata = qdbus_cast<QVariantMap>(player.property("Metadata"));
    EXPECT_EQ(metadata.value("xesam:title").toString(), "Phần 1: Lời chào trong ngày");
    EXPECT_EQ(metadata.value("xesam:album").toString(), "Tiếng Anh giao tiếp cơ bản");
    EXPECT_EQ(player.property("PlaybackStatus").toString(), "Playing");

    player.call("Pause");
    ASSERT_TRUE(waitUntil([&] { return !page->flow()->playing(); }));
    EXPECT_TRUE(waitUntil([&] { return player.property("PlaybackStatus").toString() == "Paused"; }));

    // A seek from the desktop goes through the seek policy like the buttons.
    const int before = page->flow()->session().seekCount();
    player.call("Seek", qlonglong(10'000'000));
    ASSERT_TRUE(waitUntil([&] { return page->flow()->session().seekCount() == before + 1; }));

    ui->shell().navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return !bus->isServiceRegistered(mpris->serviceName()).value(); }))
        << "the player stays on the bus after it closed";
}

// Odd or broken playlists from the service, opened from the lesson: each ends in the picture or in the error
// card with its retry, the retries show on the busy indicator, the area is never left black, and "Quay lại"
// leads back to the lesson from wherever the page stands.
TEST_F(PlayerUi, OddOrBrokenPlaylistsEndInThePictureOrTheErrorCardNeverInBlack) {
    using View = PlaybackFlow::View;
    struct Case {
        const char* kind;
        View end; // Busy: "Quay lại" in the middle of the first retry
        int playlistDelayMs = 0;
        const char* screenshot = nullptr;
    };
    const Case cases[] = {
        {"empty", View::Error, 0, "player-error-empty"},
        {"not-a-playlist", View::Error},
        {"missing-segments", View::Error, 0, "player-error-missing-segments"},
        {"missing-variant", View::Error},
        {"missing-key", View::Error},
        {"empty-segment", View::Picture},
        {"huge", View::Picture},
        {"live", View::Picture},
        // Each playlist answered late, so that a retry lasts long enough to be looked at.
        {"empty", View::Busy, 3000, "player-retrying"},
    };
    const QString retriesSpent = "Không phát được video sau 3 lần thử. Kiểm tra mạng hoặc thử lại sau.";

    auto ui = start();
    sim().control("PUT", "users/1001", QJsonObject{{"views", QJsonObject{{"101", 100}}}});
    CourseSummary course;
    course.id = "101";
    course.name = "Tiếng Anh giao tiếp cơ bản";
    ui->shell().navigator()->push(routes::courseDetail, QVariant::fromValue(CourseDetailRouteArgs{
                                                            ui->auth().sessionValue(), course,
                                                            CourseFindLocation{"101", CourseFindKind::video,
                                                                               "1011", "10101", "101001"}}));
    ASSERT_TRUE(ui->waitFor("lesson_videos_screen"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        sim().setPlaylist("101001", c.kind);
        if (c.playlistDelayMs > 0)
            sim().addFault({{"path", "/khoa-hoc/stream/.*/index\\.m3u8"},
                            {"action", "delay"},
                            {"delayMs", c.playlistDelayMs},
                            {"times", -1}});
        // How long the event loop stood still at most while the stream loaded (a figure, not a bound).
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longestStall = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        ui->click(ui->waitFor("lesson_video_101001_tile"));
        clock.start();
        ticks.start();
        QQuickItem* screen = ui->waitFor("player_screen");
        ASSERT_TRUE(screen);
        PlaybackFlow* flow = qvariant_cast<PlayerScreenController*>(screen->property("controller"))->flow();

        // At every change of the flow exactly one view shows, the one it chose.
        QStringList wrong;
        QStringList busyLines;
        qint64 errorAtMs = -1;
        const auto check = [&] {
            if (const QStringList shown = shownViews(*ui); shown != QStringList{nameOf(flow->view())})
                wrong << flow->stateName() + ": " + nameOf(flow->view()) + " chosen, shown " +
                             shown.join('+');
            if (flow->view() == View::Busy && !busyLines.contains(flow->busyMessage()))
                busyLines << flow->busyMessage();
            if (flow->view() == View::Error && errorAtMs < 0)
                errorAtMs = clock.elapsed();
        };
        check();
        const QMetaObject::Connection probe =
            QObject::connect(flow, &PlaybackFlow::changed, ui->window, check);

        if (c.end == View::Error) {
            ASSERT_TRUE(waitUntil([&] { return flow->view() == View::Error; }, 90000))
                << busyLines.join(" | ").toStdString();
            std::cout << c.kind << ": the error card " << errorAtMs << " ms after opening" << std::endl;
            EXPECT_EQ(ui->text("player_error_message"), retriesSpent);
            EXPECT_EQ(ui->text("player_error_button"), "Thử lại (token mới)");
            for (int retry = 1; retry <= 3; ++retry)
                EXPECT_TRUE(busyLines.contains(
                    QString("Không phát được video, đang thử lại (lần %1/3)...").arg(retry)))
                    << busyLines.join(" | ").toStdString();
            EXPECT_GT(brightPixels(ui->window->grabWindow(), ui->find("player_error_card")), 0);
        } else if (c.end == View::Picture) {
            ASSERT_TRUE(waitUntil([&] { return flow->view() == View::Picture && flow->playing(); }, 30000))
                << busyLines.join(" | ").toStdString();
            if (QString(c.kind) == "huge")
                std::cout << "huge: the picture " << clock.elapsed()
                          << " ms after opening; the event loop stood still at most " << longestStall << " ms"
                          << std::endl;
            QQuickItem* box = ui->waitFor("player_video_box");
            ASSERT_TRUE(box);
            ASSERT_TRUE(waitUntil([&] {
                return brightPixels(ui->window->grabWindow(), box) > box->width() * box->height() / 10;
            })) << "no picture in the video box";
        } else {
            // The first retry holds on the late playlist: the indicator turns and says so.
            ASSERT_TRUE(waitUntil([&] {
                return flow->session().retryCount() == 1 && flow->view() == View::Busy &&
                       flow->phase() == PlaybackSession::Phase::Ready;
            }));
            QQuickItem* indicator = ui->find("player_loading");
            ASSERT_TRUE(indicator);
            EXPECT_TRUE(
                waitUntil([&] { return brightPixels(ui->window->grabWindow(), indicator) > 0; }, 2000));
            EXPECT_EQ(ui->text("player_busy_message"), "Không phát được video, đang thử lại (lần 1/3)...");
        }
        if (c.screenshot)
            ui->screenshot(c.screenshot);
        ticks.stop();
        QObject::disconnect(probe);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(", ").toStdString();

        ui->click("player_back_button");
        ASSERT_TRUE(waitUntil([&] {
            return !ui->find("player_screen") &&
                   ui->shell().navigator()->currentRouteName() == routes::lessonVideos;
        }));
        sim().clearFaults();
    }
}

} // namespace
