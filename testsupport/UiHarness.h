#pragma once

// Starts the real application (QML module, shell, services) in a window under the test display, with fake
// platform components, optionally against a simulator; finds items by key or text and drives them with
// mouse and key events.

#include "app/DisplaySetup.h"
#include "app/Startup.h"
#include "core/AppConfig.h"
#include "core/MediaEngine.h"
#include "screens/player/PlayerScreenController.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFont>
#include <QPointingDevice>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <functional>

namespace hlv::uitest {

// Waits on the event loop until `condition` holds (or the time-out passes); true when it held.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Types text into the window's focused item, one key event per character (any script).
inline void typeText(QQuickWindow* window, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
    }
}

// Set by a test suite to adjust the startup options of every Ui it makes (engine options, for one).
inline std::function<void(StartupOptions&)>& startupAdjustment() {
    static std::function<void(StartupOptions&)> adjust;
    return adjust;
}

struct Ui {
    explicit Ui(const QVariantMap& environment, fakes::FakePlatform* sharedPlatform = nullptr,
                std::function<std::unique_ptr<DesktopColorScheme>()> desktop = {},
                std::function<std::unique_ptr<MandatoryUpdateSource>()> updates = {})
        : platformRef(sharedPlatform ? *sharedPlatform : ownPlatform) {
        prepareDisplay(); // the program's display set-up, before its first window
        StartupOptions options;
        options.environment = environment;
        options.initializeMediaEngine = [] {};
        options.desktopColorScheme = desktop ? std::move(desktop) : [] {
            return std::unique_ptr<DesktopColorScheme>(std::make_unique<FixedColorScheme>(false));
        };
        options.desktopUpdates = std::move(updates);
        if (startupAdjustment())
            startupAdjustment()(options);
        engine = std::make_unique<QQmlApplicationEngine>();
        app = runTask(startApplication(*engine, platformRef.components(), options));
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
        if (window)
            // A slow machine may expose the window later; the steps wait for their items themselves.
            if (!QTest::qWaitForWindowExposed(window))
                qWarning("ui harness: the window was not exposed within the wait");
    }
    ~Ui() {
        engine.reset();
        app.reset();
        AppConfig::resetForTesting();
    }

    Shell& shell() { return *app->shell(); }
    AuthController& auth() { return *shell().auth(); }

    void resize(int width, int height) {
        window->resize(width, height);
        QTest::qWait(0);
        waitUntil([&] { return window->width() == width && window->height() == height; }, 5000);
    }

    // The visible item with this object name, the deepest and latest made first.
    QQuickItem* find(const QString& key) const {
        QQuickItem* found = nullptr;
        visit(window->contentItem(), [&](QQuickItem* item) {
            if (item->objectName() == key && item->isVisible())
                found = item;
        });
        return found;
    }
    QQuickItem* waitFor(const QString& key, int timeoutMs = 20000) const {
        QQuickItem* item = nullptr;
        waitUntil(
            [&] {
                item = find(key);
                // A navigator in a transition takes no input.
                const QQuickItem* navigator = find(QStringLiteral("navigator"));
                return item && item->isVisible() && !(navigator && navigator->property("busy").toBool());
            },
            timeoutMs);
        return item;
    }
    // A visible item whose "text" property is exactly `text`.
    QQuickItem* findText(const QString& text) const {
        QQuickItem* found = nullptr;
        visit(window->contentItem(), [&](QQuickItem* item) {
            if (item->isVisible() && item->property("text").toString() == text)
                found = item;
        });
        return found;
    }
    bool waitForText(const QString& text, int timeoutMs = 20000) const {
        return waitUntil([&] { return findText(text) != nullptr; }, timeoutMs);
    }

    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void click(const QString& key) { click(waitFor(key)); }
    // A finger's tap at the item's centre: a press and a release, with no hover before them.
    void tap(const QString& key) {
        QQuickItem* item = waitFor(key);
        ASSERT_TRUE(item);
        static QPointingDevice* const finger = QTest::createTouchDevice();
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::QTouchEventSequence touch = QTest::touchEvent(window, finger, false);
        touch.press(0, centre, window).commit();
        touch.release(0, centre, window).commit();
    }
    // Focuses a field with a click and types into it.
    void type(const QString& key, const QString& text) {
        QQuickItem* field = waitFor(key);
        ASSERT_TRUE(field);
        // A layout still settling (a resize, a page just shown) can move the field under the pointer.
        for (int attempt = 0; attempt < 5 && !field->hasActiveFocus(); ++attempt) {
            click(field);
            waitUntil([&] { return field->hasActiveFocus(); }, 1000);
        }
        ASSERT_TRUE(field->hasActiveFocus()) << key.toStdString();
        typeText(window, text);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, k, modifiers);
    }
    QString text(const QString& key) const {
        QQuickItem* item = find(key);
        return item ? item->property("text").toString() : QString();
    }
    QQuickItem* focused() const { return window->activeFocusItem(); }
    // The visible buttons whose text the style shows in capitals instead of as written.
    QStringList buttonsInCapitals() const {
        QStringList found;
        visit(window->contentItem(), [&](QQuickItem* item) {
            if (item->isVisible() && item->inherits("QQuickAbstractButton") &&
                item->property("font").value<QFont>().capitalization() != QFont::MixedCase)
                found.append(item->objectName() + QLatin1Char('"') + item->property("text").toString() +
                             QLatin1Char('"'));
        });
        return found;
    }

    // Writes a screenshot to $HLV_SCREENSHOT_DIR, when set.
    void screenshot(const QString& name) {
        const QString dir = qEnvironmentVariable("HLV_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QTest::qWait(350); // let transitions settle for the picture
        window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The first item under `root` (itself included) with the key, visible or not.
    static QQuickItem* inside(QQuickItem* root, const QString& key) {
        QQuickItem* found = nullptr;
        visit(root, [&](QQuickItem* item) {
            if (!found && item->objectName() == key)
                found = item;
        });
        return found;
    }
    static void visit(QQuickItem* item, const std::function<void(QQuickItem*)>& f) {
        if (!item)
            return;
        f(item);
        for (QQuickItem* child : item->childItems())
            visit(child, f);
    }

    fakes::FakePlatform ownPlatform;
    fakes::FakePlatform& platformRef;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::shared_ptr<Application> app;
    QQuickWindow* window = nullptr;
};

// The simulator's demo student, as every UI suite signs in.
inline const QString kDemoUser = QStringLiteral("hocvien@hlv.vn");
inline const QString kDemoPassword = QStringLiteral("hocvien123");
inline const QString kDemoUserId = QStringLiteral("1001");

// A UI suite against the simulator shared by its cases, which starts each case from the simulator's initial
// state with no fault rule. `start` opens the program on it (light or dark, on a given fake platform or
// environment); `signedIn` also signs the demo student in through the state holder and waits for the
// signed-in root; `signInWithForm` does it the way a user does, on the sign-in screen.
class UiSimTest : public testsupport::SharedSimTest {
protected:
    void SetUp() override {
        SharedSimTest::SetUp();
        sim().reset();
    }

    static std::unique_ptr<Ui> start(bool dark = false, fakes::FakePlatform* platform = nullptr,
                                     QVariantMap environment = {}) {
        auto ui =
            std::make_unique<Ui>(environment.isEmpty() ? sim().environment() : environment, platform, [dark] {
                return std::unique_ptr<DesktopColorScheme>(std::make_unique<FixedColorScheme>(dark));
            });
        EXPECT_TRUE(ui->window);
        return ui;
    }
    static std::unique_ptr<Ui> signedIn(bool dark = false, fakes::FakePlatform* platform = nullptr,
                                        QVariantMap environment = {}) {
        auto ui = start(dark, platform, std::move(environment));
        ui->auth().signIn(kDemoUser, kDemoPassword, false);
        EXPECT_TRUE(waitUntil([&] { return ui->auth().status() == AuthController::Status::SignedIn; }));
        return ui;
    }
    static void signInWithForm(Ui& ui, const QString& user = kDemoUser,
                               const QString& password = kDemoPassword, bool remember = false) {
        ASSERT_TRUE(ui.waitFor("sign_in_screen"));
        ui.type("sign_in_user_name_field", user);
        ui.type("sign_in_password_field", password);
        if (remember)
            ui.click("remember_me_checkbox");
        ui.click("login_button");
    }
};

// UI tests that play video: the OpenGL scene graph the video surface draws with, libmpv loaded, no sound.
class PlayerUiSimTest : public UiSimTest {
protected:
    static void SetUpTestSuite() {
        UiSimTest::SetUpTestSuite();
        initializeMediaEngine();
        startupAdjustment() = [](StartupOptions& options) {
            options.mediaEngineOptions.insert(QStringLiteral("ao"), QStringLiteral("null"));
        };
    }
    static void TearDownTestSuite() {
        startupAdjustment() = {};
        UiSimTest::TearDownTestSuite();
    }
    // Opens the player on a video of course 101 and waits until its page shows; its controller, or null.
    static PlayerScreenController* openPlayer(Ui& ui, const QString& videoId,
                                              const QString& title = QStringLiteral("Bài học")) {
        ui.shell().navigator()->push(routes::player,
                                     QVariant::fromValue(PlayerRouteArgs{kDemoUserId, "101", videoId, title,
                                                                         "Tiếng Anh giao tiếp cơ bản"}));
        QQuickItem* screen = ui.waitFor("player_screen");
        EXPECT_TRUE(screen);
        return screen ? qvariant_cast<PlayerScreenController*>(screen->property("controller")) : nullptr;
    }
    // The simulator's environment with some values of one section replaced (the seek policy, say).
    static QVariantMap environmentWith(const QString& section, const QVariantMap& values) {
        QVariantMap environment = sim().environment();
        QVariantMap map = environment.value(section).toMap();
        for (auto it = values.begin(); it != values.end(); ++it)
            map.insert(it.key(), it.value());
        environment.insert(section, map);
        return environment;
    }
};

} // namespace hlv::uitest
