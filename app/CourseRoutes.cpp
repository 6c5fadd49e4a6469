#include "app/Routes.h"

namespace hlv {

void addCourseRoutes(const RouteContext&) {}

} // namespace hlv
