/*
 * Adds the password-recovery route. Its builder makes a new controller over the recovery facade
 * and hands it to the page, and the controller's finished signal closes the route.
 */
#include "app/Pages.h"
#include "app/Routes.h"
#include "auth/PasswordReset.h"
#include "screens/entry/PasswordResetController.h"
#include "shell/Navigator.h"
#include "shell/RouteArgs.h"
#include "shell/Shell.h"

namespace hlv {

void addEntryRoutes(const RouteContext& context) {
    std::shared_ptr<ServiceRegistry> shared = context.registry;
    context.shell->navigator()->addRoute(
        routes::forgetPassword, [shared](const QVariant&, RouteCloser close) {
            auto* controller = new PasswordResetController(shared->get<PasswordRecoveryFacade>());
            // The email is passed on as the closing value. With the controller as context, the
            // connection ends when it is deleted.
            QObject::connect(controller, &PasswordResetController::finished, controller,
                             [close](const QString& email) { close(email); });
            return RoutePage{
                pages::forRoute(routes::forgetPassword),
                QVariantMap{{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller)}},
                {controller}};
        });
}

} // namespace hlv
