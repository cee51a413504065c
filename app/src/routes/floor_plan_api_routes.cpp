// Placeholder until the floor-plan and settings API lands: nothing is registered yet.
#include "app/routes.hpp"

namespace app {

void register_floor_plan_api_routes(web_application&) {}

}  // namespace app
