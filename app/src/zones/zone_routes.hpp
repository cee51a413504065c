#pragma once
// "/api/zones": the zones with the tags inside each, and their changes.

#include <memory>

#include "app/web_application.hpp"
#include "app/zones/zone_service.hpp"

namespace app {

void register_zone_routes(web_application& web, std::shared_ptr<zone_service> zones);

}  // namespace app
