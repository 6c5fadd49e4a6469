// HLV_Zizer: the program the user starts. It opens the window, supplies the Linux platform components
// and runs the application library's entry point.
#include "app/DisplaySetup.h"
#include "app/Startup.h"
#include "core/AppConfig.h"
#include "core/Log.h"
#include "core/StartupTimeline.h"
#include "host/LinuxPlatform.h"
#include "host/SingleInstance.h"
#include "host/StartupProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

struct Arguments {
    std::optional<QString> environmentFile;
};

void describeApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("HLV"));
    QCoreApplication::setApplicationName(QStringLiteral("HLV Zizer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HLV_VERSION));
}

// Reads the command line before any window system is touched, so that --help, --help-all and --version
// work without a display. Exits for them and for unknown options.
//
// No application object may exist before the QGuiApplication: destroying a first one runs Qt's cleanup
// routines, which remove the accessibility factories Qt Quick installed when it loaded, and the window
// would then show nothing to screen readers. Only the paths that end the process make one.
Arguments parseArguments(int argc, char** argv) {
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("HLV Zizer: watch and search the courses of your HLV account."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption environment(
        QStringLiteral("environment"),
        QStringLiteral(
            "Use the service environment described by the JSON file <file> instead of the built-in "
            "one (also: HLV_ZIZER_ENVIRONMENT)."),
        QStringLiteral("file"));
    parser.addOption(environment);

    const bool parsed = parser.parse(words);
    // addHelpOption() also adds --help-all, which only process() acts on.
    const bool helpAll = parsed && parser.isSet(QStringLiteral("help-all"));
    if (!parsed || parser.isSet(help) || helpAll || parser.isSet(version)) {
        QCoreApplication printer(argc, argv);
        describeApplication();
        parser.process(printer); // prints the help, the version or the error, and exits
        std::exit(1);
    }

    Arguments arguments;
    if (parser.isSet(environment))
        arguments.environmentFile = parser.value(environment);
    else if (const QString fromEnv = qEnvironmentVariable("HLV_ZIZER_ENVIRONMENT"); !fromEnv.isEmpty())
        arguments.environmentFile = fromEnv;
    return arguments;
}

void attachLogFile(hlv::ApplicationSupportDirectory& support) {
    try {
        const QString dir = support.path() + QStringLiteral("/logs");
        QDir().mkpath(dir);
        hlv::log::install(dir + QStringLiteral("/hlv_zizer.log"));
    } catch (const std::exception& error) {
        hlv::log::installConsoleOnly();
        hlv::log::failure(QStringLiteral("Host: no log file: "), error);
    }
}

QCoro::Task<void> start(QQmlApplicationEngine& engine, hlv::PlatformComponents platform,
                        hlv::StartupOptions options, std::shared_ptr<hlv::Application>& application) {
    try {
        application = co_await hlv::startApplication(engine, std::move(platform), std::move(options));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "HLV_Zizer: the application could not start: %s\n", error.what());
        // Queued, so that a failure before the event loop runs still ends it as soon as it starts.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

} // namespace

int main(int argc, char** argv) {
    hlv::timeline::mark(QStringLiteral("main: entered (libraries loaded, static objects made)"));
    const Arguments arguments = parseArguments(argc, argv);

    hlv::StartupOptions options;
    if (arguments.environmentFile) {
        try {
            options.environment = hlv::readEnvironmentFile(*arguments.environmentFile);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "HLV_Zizer: %s\n", error.what());
            return 2;
        }
    }

    hlv::prepareDisplay(); // before the application object
    QGuiApplication app(argc, argv);
    hlv::timeline::mark(QStringLiteral("main: application object made (display connected)"));
    describeApplication();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(hlv::host::SingleInstance::kServiceName));

    // A second start hands over to the running one, which raises its window.
    hlv::host::SingleInstance instance;
    const hlv::host::SingleInstance::Role role = instance.claim();
    hlv::timeline::mark(QStringLiteral("main: single-instance name claimed (D-Bus)"));
    switch (role) {
    case hlv::host::SingleInstance::Role::secondary:
        std::fprintf(stderr, "HLV_Zizer: already running; its window was brought to the front\n");
        return 0;
    case hlv::host::SingleInstance::Role::unguarded:
        std::fprintf(stderr, "HLV_Zizer: no session bus; this start does not check for a running one\n");
        break;
    case hlv::host::SingleInstance::Role::primary:
        QObject::connect(&instance, &hlv::host::SingleInstance::activated, &hlv::host::raiseWindows);
        break;
    }
    // The window icon waits until the start is over: reading it is the image plugins' first use (some 20 ms).
    options.afterStart = [] {
        QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/HLVZizer/assets/images/logo_window.png")));
    };
    std::setlocale(LC_NUMERIC, "C");
    QQuickStyle::setStyle(QStringLiteral("Material"));

    hlv::PlatformComponents platform =
        hlv::host::linuxPlatformComponents([&instance] { instance.release(); });
    hlv::timeline::mark(QStringLiteral("main: platform components made"));
    attachLogFile(*platform.applicationSupport);
    hlv::timeline::mark(QStringLiteral("main: log file attached"));
    if (arguments.environmentFile)
        hlv::log::line(QStringLiteral("Host: using the environment from ") + *arguments.environmentFile);

    QQmlApplicationEngine engine;
    hlv::timeline::mark(QStringLiteral("main: QML engine made"));
    hlv::host::installStartupProbe(engine);
    std::shared_ptr<hlv::Application> application;
    auto startup = start(engine, std::move(platform), std::move(options), application);
    return app.exec();
}
