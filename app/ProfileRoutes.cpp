#include "app/Pages.h"
#include "app/Routes.h"
#include "auth/AccountService.h"
#include "catalog/CourseRepository.h"
#include "screens/profile/ProfileController.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "shell/Shell.h"

#include <QPointer>

namespace hlv {

namespace {
// The session the profile is for. Screens push a ProfileRouteArgs; a QML page may push the signed-in
// session value itself, which is the record's only field.
UserSession sessionOf(const QVariant& arguments) {
    if (arguments.metaType() == QMetaType::fromType<ProfileRouteArgs>())
        return arguments.value<ProfileRouteArgs>().session;
    if (arguments.metaType() == QMetaType::fromType<UserSession>())
        return arguments.value<UserSession>();
    return {};
}
} // namespace

void addProfileRoutes(const RouteContext& context) {
    std::shared_ptr<ServiceRegistry> shared = context.registry;
    const QPointer<Shell> shell(context.shell);
    context.shell->navigator()->addRoute(routes::profile, [shared, shell](const QVariant& arguments,
                                                                          RouteCloser) {
        const UserSession session = sessionOf(arguments);
        auto* controller =
            new ProfileController(session, shared->get<CourseRepository>(), shared->get<AccountService>());
        // The sign-in state hears of a takeover on the next turn, so the pop it causes never runs inside
        // the controller's own publishing.
        QObject::connect(
            controller, &ProfileController::sessionEnded, controller,
            [shell](const QString& message) {
                if (shell && shell->auth())
                    shell->auth()->sessionKicked(message);
            },
            Qt::QueuedConnection);
        QObject::connect(controller, &ProfileController::passwordChanged, controller, [shell] {
            if (shell && shell->notices())
                shell->notices()->show(ProfileController::kChanged);
        });
        controller->load(session.idUser);
        return RoutePage{
            pages::forRoute(routes::profile),
            QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller)}},
            {controller}};
    });
}

} // namespace hlv
