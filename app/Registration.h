#pragma once

#include "core/ServiceRegistry.h"
#include "core/platform/PlatformComponents.h"

#include <QCoroTask>

#include <memory>

namespace hlv {

// Fills a registry with every service of the application, in a fixed order and with fixed lifetimes.
// Needs the configuration to be loaded. Services that take platform components receive the host's ones.
QCoro::Task<std::shared_ptr<ServiceRegistry>> registerServices(PlatformComponents platform);

} // namespace hlv
