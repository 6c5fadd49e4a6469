#include "app/Routes.h"

namespace hlv {

void addPlayerRoutes(const RouteContext&) {}

} // namespace hlv
