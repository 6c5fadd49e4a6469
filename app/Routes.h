#pragma once

#include "core/ServiceRegistry.h"
#include "core/platform/PlatformComponents.h"

#include <QMap>
#include <QString>

#include <memory>

namespace hlv {

class Shell;

// What the route builders need: the registry (services are looked up per route) and the platform parts.
struct RouteContext {
    Shell* shell = nullptr;
    std::shared_ptr<ServiceRegistry> registry;
    PlatformComponents platform;
    // libmpv options for the player's engine, over the defaults.
    QMap<QString, QString> mediaEngineOptions;
};

// The route table, one group per screen family; each adds its named routes to the shell's navigator.
void addEntryRoutes(const RouteContext& context);
void addCourseRoutes(const RouteContext& context);
void addProfileRoutes(const RouteContext& context);
void addPlayerRoutes(const RouteContext& context);

} // namespace hlv
