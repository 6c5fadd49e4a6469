#include "app/Pages.h"
#include "app/Routes.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "core/platform/KeepAwakeHolds.h"
#include "player/ExtraVolume.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/PlaybackServices.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"
#include "player/VideoNotes.h"
#include "screens/player/PlaybackFlow.h"
#include "screens/player/PlayerScreenController.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "shell/Shell.h"

namespace hlv {

void addPlayerRoutes(const RouteContext& context) {
    std::shared_ptr<ServiceRegistry> shared = context.registry;
    const PlatformComponents platform = context.platform;
    const QMap<QString, QString> engineOptions = context.mediaEngineOptions;
    const QPointer<Shell> shell(context.shell);
    context.shell->navigator()->addRoute(routes::player, [shared, platform, engineOptions, shell](
                                                             const QVariant& arguments, RouteCloser close) {
        const PlayerRouteArgs args = arguments.value<PlayerRouteArgs>();

        // The screen keeps the display awake while it is open, the surface while the video plays: each
        // holds its own hold on the platform's switch.
        const auto keepAwake = std::make_shared<KeepAwakeHolds>(platform.keepScreenAwake);
        MediaKitControllerOptions options;
        options.keepScreenAwake = keepAwake->owner();
        options.lifecycle = platform.lifecycle;
        options.engineOptions = engineOptions;
        auto* screen = new PlaybackFlow(args.userId, args.courseId, args.videoId, args.videoTitle,
                                        shared->get<PlaybackServices>(), shared->get<ProgressStore>(),
                                        std::make_unique<MediaKitAdaptiveController>(std::move(options)),
                                        platform.lifecycle);
        screen->setKeepScreenAwake(keepAwake->owner());
        screen->setStartAt(args.videoId, args.startAtMs);

        auto* contents = new CourseContentController(shared->get<CourseRepository>());
        contents->load(args.courseId, args.userId);
        // The list of videos to continue names each video by its lesson: the route's from its arguments,
        // another chosen on the screen from the contents this screen loads anyway.
        const QPointer<CourseContentController> loaded(contents);
        screen->setResumeIndex(shared->get<ResumeIndex>(),
                               ResumeLabels{args.courseName, args.lessonId, args.lessonName, args.videoTitle},
                               [loaded](const QString& videoId) -> std::optional<Lesson> {
                                   if (!loaded || loaded->status() != CourseContentController::Status::Loaded)
                                       return std::nullopt;
                                   return lessonOfVideo(loaded->state().chapters, videoId);
                               });

        auto* controls =
            new PlayerControlsController(&screen->video(), shared->get<ExtraVolumeWarningStore>(),
                                         args.userId, AppConfig::current().extraVolumeMultiplier);
        auto* panel = new CourseContentsPanelController(contents, shared->get<CourseRepository>(),
                                                        platform.urlOpener, args.userId, args.courseId);
        contents->setParent(panel);

        QString userName;
        if (shell && shell->auth()->status() == AuthController::Status::SignedIn)
            userName = shell->auth()->sessionValue().userName;
        auto* page = new PlayerScreenController(screen, controls, panel, userName, args.courseName,
                                                platform.mediaControls);
        page->setNotes(new VideoNotesController(screen, shared->get<NotesStore>(), args.userId, args.courseId,
                                                shell ? shell->notices() : nullptr));

        if (shell) {
            AuthController* auth = shell->auth();
            Notices* notices = shell->notices();
            QObject::connect(screen, &PlaybackFlow::signOutRequested, auth, &AuthController::signOut);
            QObject::connect(screen, &PlaybackFlow::sessionKicked, auth, &AuthController::sessionKicked);
            QObject::connect(screen, &PlaybackFlow::noticeShown, notices, &Notices::show);
            QObject::connect(controls, &PlayerControlsController::noticeShown, notices, &Notices::show);
            QObject::connect(panel, &CourseContentsPanelController::noticeShown, notices, &Notices::show);
        }
        QObject::connect(screen, &PlaybackFlow::closeRequested, page, [close] { close({}); });
        screen->start();
        return RoutePage{pages::forRoute(routes::player),
                         QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(page)}},
                         {page}};
    });
}

} // namespace hlv
