#include "app/Routes.h"

namespace hlv {

void addProfileRoutes(const RouteContext&) {}

} // namespace hlv
