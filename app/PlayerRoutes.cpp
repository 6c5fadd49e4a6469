/*
 * Adds the player route and the one mini player that shares its pages. Opening the route either
 * takes back the page controller that plays in the mini player, or closes the mini player and
 * builds a new set: a playback flow, the course contents, the controls, the contents panel and the
 * page controller that joins them. The new flow is configured and connected first and started
 * last. Requests to close, sign out, show a notice or move into the mini window travel as signals
 * from these objects to the navigator, the sign-in state, the notices and the mini player.
 */
#include "app/Pages.h"
#include "app/Routes.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "core/platform/KeepAwakeHolds.h"
#include "core/platform/PreferencesStore.h"
#include "player/ExtraVolume.h"
#include "player/MediaKitAdaptiveController.h"
#include "player/PlaybackServices.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"
#include "player/VideoNotes.h"
#include "screens/player/MiniPlayer.h"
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
    // A QPointer turns null when the shell is deleted, so the builder can test it before each use.
    const QPointer<Shell> shell(context.shell);

    // One mini player for the window, for whichever player page moves into it.
    const QPointer<MiniPlayer> mini =
        new MiniPlayer(context.shell->navigator(), shared->get<PreferencesStore>(), context.shell);
    mini->setWindowSource(pages::miniPlayerWindow());
    // A session that ends (signed out, taken over, expired) ends the mini player with it.
    AuthController* auth = context.shell->auth();
    // With mini as the context object, the handler can't run after the mini player is deleted;
    // auth is the sender, so it exists whenever the handler runs.
    QObject::connect(auth, &AuthController::stateChanged, mini, [mini, auth] {
        if (auth->status() != AuthController::Status::SignedIn)
            mini->close();
    });

    context.shell->navigator()->addRoute(routes::player, [shared, platform, engineOptions, shell, mini](
                                                             const QVariant& arguments, RouteCloser close) {
        const PlayerRouteArgs args = arguments.value<PlayerRouteArgs>();
        // When takeForRoute() gives nothing back, control falls through to the code below and a
        // new player is built from the same arguments.
        if (mini && args.fromMiniPlayer) {
            // Back from the mini player: the page shows the player that plays there.
            if (PlayerScreenController* adopted = mini->takeForRoute()) {
                PlaybackFlow* flow = adopted->flow();
                // The flow's closeRequested still calls the closer of the route that first built
                // this page. That connection has the page controller as its receiver, so naming
                // adopted here removes it; otherwise one request would call both the old closer
                // and the new one.
                QObject::disconnect(flow, &PlaybackFlow::closeRequested, adopted, nullptr);
                QObject::connect(flow, &PlaybackFlow::closeRequested, adopted, [close] { close({}); });
                return RoutePage{
                    pages::forRoute(routes::player),
                    QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(adopted)}},
                    {adopted}};
            }
        }
        // Another video opens: the one in the mini player ends first (one video plays at a time).
        if (mini)
            mini->close();

        // The screen keeps the display awake while it is open, the surface while the video plays: each
        // holds its own hold on the platform's switch.
        const auto keepAwake = std::make_shared<KeepAwakeHolds>(platform.keepScreenAwake);
        // These options are moved into the media controller below, so they must be complete before
        // the flow is made.
        MediaKitControllerOptions options;
        options.keepScreenAwake = keepAwake->owner();
        options.lifecycle = platform.lifecycle;
        options.engineOptions = engineOptions;
        auto* screen = new PlaybackFlow(args.userId, args.courseId, args.videoId, args.videoTitle,
                                        shared->get<PlaybackServices>(), shared->get<ProgressStore>(),
                                        std::make_unique<MediaKitAdaptiveController>(std::move(options)),
                                        platform.lifecycle);
        screen->setKeepScreenAwake(keepAwake->owner());
        // The start position is tied to the video the route names, and is set before start() runs.
        screen->setStartAt(args.videoId, args.startAtMs);

        auto* contents = new CourseContentController(shared->get<CourseRepository>());
        contents->load(args.courseId, args.userId);
        // The list of videos to continue names each video by its lesson: the route's from its arguments,
        // another chosen on the screen from the contents this screen loads anyway.
        const QPointer<CourseContentController> loaded(contents);
        // The lookup runs later, when the flow asks for a lesson, and holds only a guarded pointer
        // to the contents. Until they are loaded, or once they are deleted, it answers nullopt
        // instead of searching an incomplete list.
        screen->setResumeIndex(shared->get<ResumeIndex>(),
                               ResumeLabels{args.courseName, args.lessonId, args.lessonName, args.videoTitle},
                               [loaded](const QString& videoId) -> std::optional<Lesson> {
                                   if (!loaded || loaded->status() != CourseContentController::Status::Loaded)
                                       return std::nullopt;
                                   return lessonOfVideo(loaded->state().chapters, videoId);
                               });

        // The controls receive a pointer to an object reached through the flow, so the flow has to
        // be made before them.
        auto* controls =
            new PlayerControlsController(&screen->video(), shared->get<ExtraVolumeWarningStore>(),
                                         args.userId, AppConfig::current().extraVolumeMultiplier);
        auto* panel = new CourseContentsPanelController(contents, shared->get<CourseRepository>(),
                                                        platform.urlOpener, args.userId, args.courseId);
        // The panel becomes the owner of the contents, which are therefore deleted with it and
        // need no place in the route's list.
        contents->setParent(panel);

        // The name stays empty unless someone is signed in at this moment; sessionValue() is read
        // only after that check.
        QString userName;
        if (shell && shell->auth()->status() == AuthController::Status::SignedIn)
            userName = shell->auth()->sessionValue().userName;
        auto* page = new PlayerScreenController(screen, controls, panel, userName, args.courseName,
                                                platform.mediaControls);
        // Without a shell the notes controller is given a null notices pointer.
        page->setNotes(new VideoNotesController(screen, shared->get<NotesStore>(), args.userId, args.courseId,
                                                shell ? shell->notices() : nullptr));

        if (shell) {
            AuthController* auth = shell->auth();
            Notices* notices = shell->notices();
            // Both ways a session can end during playback go to the sign-in state. When its status
            // then leaves SignedIn, the handler connected above closes the mini player too.
            QObject::connect(screen, &PlaybackFlow::signOutRequested, auth, &AuthController::signOut);
            QObject::connect(screen, &PlaybackFlow::sessionKicked, auth, &AuthController::sessionKicked);
            QObject::connect(screen, &PlaybackFlow::noticeShown, notices, &Notices::show);
            QObject::connect(controls, &PlayerControlsController::noticeShown, notices, &Notices::show);
            QObject::connect(panel, &CourseContentsPanelController::noticeShown, notices, &Notices::show);
        }
        // The page is the receiver here, which is what lets the adoption branch above find and
        // drop this connection when the page returns from the mini player under a new route.
        QObject::connect(screen, &PlaybackFlow::closeRequested, page, [close] { close({}); });
        if (mini)
            QObject::connect(page, &PlayerScreenController::miniWindowRequested, mini,
                             [mini, page] { mini->enter(page); });
        // Started only after the start position, resume index and connections are in place, so a
        // signal raised during start() already has its receivers.
        screen->start();
        return RoutePage{pages::forRoute(routes::player),
                         QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(page)}},
                         {page}};
    });
}

} // namespace hlv
