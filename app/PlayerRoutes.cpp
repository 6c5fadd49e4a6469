#include "app/Routes.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "player/ExtraVolume.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/PlaybackServices.h"
#include "player/PlayerScreenController.h"
#include "player/ProgressStore.h"
#include "screens/PlayerPage.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "shell/Shell.h"

namespace hlv {

void addPlayerRoutes(const RouteContext& context) {
    std::shared_ptr<ServiceRegistry> shared = context.registry;
    const PlatformComponents platform = context.platform;
    const QMap<QString, QString> engineOptions = context.mediaEngineOptions;
    const QPointer<Shell> shell(context.shell);
    context.shell->navigator()->addRoute(
        routes::player, [shared, platform, engineOptions, shell](const QVariant& arguments, RouteCloser close) {
            const PlayerRouteArgs args = arguments.value<PlayerRouteArgs>();

            MediaKitControllerOptions options;
            options.keepScreenAwake = platform.keepScreenAwake;
            options.lifecycle = platform.lifecycle;
            options.engineOptions = engineOptions;
            auto* screen = new PlayerScreenController(
                args.userId, args.courseId, args.videoId, args.videoTitle, shared->get<PlaybackServices>(),
                shared->get<ProgressStore>(), std::make_unique<MediaKitAdaptiveController>(std::move(options)),
                platform.lifecycle);
            screen->setKeepScreenAwake(platform.keepScreenAwake);

            auto* contents = new CourseContentController(shared->get<CourseRepository>());
            contents->load(args.courseId, args.userId);

            auto* controls = new PlayerControlsState(&screen->video(), shared->get<ExtraVolumeWarningStore>(),
                                                     args.userId, AppConfig::current().extraVolumeMultiplier);
            auto* panel = new CourseContentsState(contents, shared->get<CourseRepository>(), platform.urlOpener,
                                                  args.userId, args.courseId);
            contents->setParent(panel);

            QString userName;
            if (shell && shell->auth()->status() == AuthController::Status::SignedIn)
                userName = shell->auth()->sessionValue().userName;
            auto* page = new PlayerPage(screen, controls, panel, userName, args.courseName, platform.mediaControls);

            if (shell) {
                AuthController* auth = shell->auth();
                Notices* notices = shell->notices();
                QObject::connect(screen, &PlayerScreenController::signOutRequested, auth, &AuthController::signOut);
                QObject::connect(screen, &PlayerScreenController::sessionKicked, auth, &AuthController::sessionKicked);
                QObject::connect(screen, &PlayerScreenController::noticeShown, notices, &Notices::show);
                QObject::connect(controls, &PlayerControlsState::noticeShown, notices, &Notices::show);
                QObject::connect(panel, &CourseContentsState::noticeShown, notices, &Notices::show);
            }
            QObject::connect(screen, &PlayerScreenController::closeRequested, page, [close] { close({}); });
            screen->start();
            return RoutePage{QUrl(QStringLiteral("qrc:/HLVZizer/screens/PlayerScreen.qml")),
                             QVariantMap{{QStringLiteral("page"), QVariant::fromValue<QObject*>(page)}},
                             {page}};
        });
}

} // namespace hlv
