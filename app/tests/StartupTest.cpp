/*
 * Runs the whole program start against fake platform parts and a real QML engine, then checks what
 * it leaves behind: the registry, the root window, the QML singletons and the loaded
 * configuration. Each test fills a StartupOptions, drives startApplication to its end through
 * runTask, and reads the outcome from the returned application, the engine, AppConfig or the
 * exception. AppConfig is shared by the whole process, so the fixture resets it on both sides of a
 * test.
 */
#include "app/Startup.h"
#include "core/AppConfig.h"
#include "shell/Shell.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace hlv;

namespace {

class Startup : public ::testing::Test {
protected:
    // Reset before as well as after, so that values loaded by another suite in the same process
    // cannot reach the first test here.
    void SetUp() override { AppConfig::resetForTesting(); }
    void TearDown() override { AppConfig::resetForTesting(); }
    // The program started on an environment whose service nobody answers, without a media engine.
    std::shared_ptr<Application> startOffline() {
        StartupOptions options;
        options.environment =
            QVariantMap{{"hlv", QVariantMap{{"apiBaseUrl", QStringLiteral("http://127.0.0.1:9/api")}}}};
        // An empty hook replaces the start of the media engine; TheRealMediaEngineInitialises is
        // the test that leaves the default in place.
        options.initializeMediaEngine = [] {};
        return runTask(startApplication(engine, platform.components(), options));
    }

    fakes::FakePlatform platform;
    // Members are destroyed in reverse order, so the engine and its QML objects go while the fakes
    // above still exist.
    QQmlApplicationEngine engine;
};

TEST_F(Startup, LoadsTheEnvironmentRegistersServicesAndShowsTheRoot) {
    auto app = startOffline();

    ASSERT_TRUE(app);
    EXPECT_EQ(Application::instance(), app.get());
    EXPECT_EQ(app->registry().get<PreferencesStore>(), platform.preferences);
    EXPECT_EQ(app->registry().get<EndpointConfig>()->apiBaseUrl, "http://127.0.0.1:9/api");
    // Two lookups must give the same pointer: the registry hands out one shared instance, not a
    // new one per request.
    EXPECT_EQ(app->registry().get<EndpointConfig>(), app->registry().get<EndpointConfig>());

    // Asserted rather than expected, because first() on an empty list is undefined.
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "HLV Zizer");

    // The first frame is the loading screen with the brand-red logo in it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QImage frame = window->grabWindow();
    int red = 0;
    // Samples every second pixel in both directions, about a quarter of the frame, so 500 hits
    // stand for roughly 2000 matching pixels. Each channel may be off by at most 11: red 0xE0 is
    // 224, so 213 to 235 passes.
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2) {
            const QColor c = frame.pixelColor(x, y);
            red += (std::abs(c.red() - 0xE0) < 12 && std::abs(c.green() - 0x1E) < 12 &&
                    std::abs(c.blue() - 0x24) < 12);
        }
    EXPECT_GT(red, 500) << "no logo in the first frame";
}

// Each QML singleton is the instance the shell holds, never one that QML made of its own (as Qt 6.4 does for
// a class it can construct).
TEST_F(Startup, TheQmlSingletonsAreTheShellsOwnInstances) {
    auto app = startOffline();
    ASSERT_TRUE(app);

    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        import HLVZizer.Shell
        QtObject {
            readonly property QtObject authController: AuthController
            readonly property QtObject appearance: Appearance
            readonly property QtObject navigator: Navigator
            readonly property QtObject notices: Notices
            readonly property QtObject sessionGate: SessionGate
            readonly property QtObject desktopGate: DesktopGate
            readonly property QtObject mobileGate: MobileGate
            readonly property QtObject updateWindowController: UpdateWindowController
            readonly property QtObject contactLayer: ContactLayer
            readonly property QtObject appInfo: AppInfo
            readonly property QtObject updateGates: UpdateGates
        }
    )",
                      QUrl(QStringLiteral("qrc:/startup-test/Singletons.qml")));
    // create() returns null when the QML does not compile, for instance because a singleton is not
    // registered, and hands ownership to the caller otherwise.
    std::unique_ptr<QObject> singletons(component.create());
    ASSERT_TRUE(singletons) << component.errorString().toStdString();

    Shell& shell = *app->shell();
    const std::pair<const char*, QObject*> expected[] = {
        {"authController", shell.auth()},     {"appearance", shell.appearance()},
        {"navigator", shell.navigator()},     {"notices", shell.notices()},
        {"sessionGate", shell.gate()},        {"desktopGate", shell.desktopGate()},
        {"mobileGate", shell.mobileGate()},   {"updateWindowController", shell.updateWindow()},
        {"contactLayer", shell.contacts()},   {"appInfo", shell.info()},
        {"updateGates", shell.updateGates()},
    };
    for (const auto& [name, instance] : expected) {
        // A property that does not exist reads as a null object, which would equal a null
        // instance. Ruling null out first keeps the comparison below meaningful.
        ASSERT_TRUE(instance) << name;
        EXPECT_EQ(singletons->property(name).value<QObject*>(), instance) << name;
    }
}

TEST_F(Startup, WithoutAnEnvironmentTheBuiltInOneIsLoaded) {
    StartupOptions options;
    options.initializeMediaEngine = [] {};
    // The returned application is dropped at once; the check reads the configuration, which is
    // held outside it.
    runTask(startApplication(engine, platform.components(), options));
    EXPECT_EQ(AppConfig::current().seekPolicy, (SeekPolicyConfig{200, 400}));
}

TEST_F(Startup, AFailingMediaEngineStopsBeforeTheConfigurationLoads) {
    StartupOptions options;
    // The 7 is a marker: had the environment been applied before the engine failed, the check
    // below would read 7 instead of the 3.0 that the reset left.
    options.environment = QVariantMap{{"extraVolumeMultiplier", 7}};
    options.initializeMediaEngine = [] { throw std::runtime_error("no media engine"); };
    EXPECT_THROW(runTask(startApplication(engine, platform.components(), options)), std::runtime_error);
    EXPECT_EQ(AppConfig::current().extraVolumeMultiplier, 3.0);
    EXPECT_TRUE(engine.rootObjects().isEmpty());
}

TEST_F(Startup, TheRealMediaEngineInitialises) {
    StartupOptions options;
    options.environment = QVariantMap{};
    auto app = runTask(startApplication(engine, platform.components(), options));
    EXPECT_TRUE(app);
}

TEST_F(Startup, MissingPlatformComponentsAreReported) {
    // A copy, so only this test's set of components loses its secure store.
    PlatformComponents incomplete = platform.components();
    incomplete.secureStore.reset();
    StartupOptions options;
    options.initializeMediaEngine = [] {};
    EXPECT_THROW(runTask(startApplication(engine, incomplete, options)), std::logic_error);
}

} // namespace
