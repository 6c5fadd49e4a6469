/*
 * Adds the navigator's routes for a course's detail page, its notes and a lesson's videos. A
 * builder reads its typed arguments out of the QVariant, makes new controllers and returns a
 * RoutePage: the page's address, the object QML receives under the name "controller", and the list
 * of objects that go with the page. Services are taken from the registry inside the builders, so
 * adding the routes creates none of them.
 */
#include "app/Pages.h"
#include "app/Routes.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "player/VideoNotes.h"
#include "screens/courses/CourseDetailController.h"
#include "screens/courses/CourseNotesController.h"
#include "screens/courses/LessonVideosController.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "shell/Shell.h"

namespace hlv {

void addCourseRoutes(const RouteContext& context) {
    std::shared_ptr<ServiceRegistry> registry = context.registry;
    Shell* shell = context.shell;
    std::shared_ptr<UrlOpener> opener = context.platform.urlOpener;
    Navigator* navigator = shell->navigator();

    // The builder outlives this call: it shares ownership of the registry but holds the shell as a
    // plain pointer, so the shell must still exist whenever the route is opened.
    navigator->addRoute(routes::courseDetail, [registry, shell](const QVariant& arguments, RouteCloser) {
        const auto args = arguments.value<CourseDetailRouteArgs>();
        auto* content = new CourseContentController(registry->get<CourseRepository>());
        content->load(args.course.id, args.session.idUser);
        auto* state =
            new CourseDetailController(args, content, shell->auth(), shell->navigator(), shell->notices());
        state->setNotes(registry->get<NotesStore>());
        // No parent is set on content here, so it is listed beside state.
        return RoutePage{pages::forRoute(routes::courseDetail),
                         QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(state)}},
                         {state, content}};
    });

    navigator->addRoute(routes::courseNotes, [registry, shell](const QVariant& arguments, RouteCloser) {
        const auto args = arguments.value<CourseNotesRouteArgs>();
        auto* content = new CourseContentController(registry->get<CourseRepository>());
        content->load(args.course.id, args.session.idUser);
        auto* state = new CourseNotesController(args, content, registry->get<NotesStore>(),
                                                shell->navigator(), shell->notices());
        // A QObject deletes its children, so content goes with state and only state is listed
        // below.
        content->setParent(state);
        return RoutePage{pages::forRoute(routes::courseNotes),
                         QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(state)}},
                         {state}};
    });

    // No content is loaded here: the controller gets the repository itself.
    navigator->addRoute(routes::lessonVideos, [registry, shell, opener](const QVariant& arguments,
                                                                        RouteCloser) {
        auto* state = new LessonVideosController(arguments.value<LessonVideosRouteArgs>(),
                                                 registry->get<CourseRepository>(), opener,
                                                 shell->navigator(), shell->notices());
        return RoutePage{pages::forRoute(routes::lessonVideos),
                         QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(state)}},
                         {state}};
    });
}

} // namespace hlv
