// The floor-plan and settings API: upload and size of the floor plan, the positioning-mode switch
// and the anchors of the configuration page.
#include <string>

#include "app/logging.hpp"
#include "app/routes/routes.hpp"

namespace app {

void register_floor_plan_api_routes(web_application& web) {
    register_floor_plan_upload_routes(web);
    register_floor_plan_size_routes(web);
    register_ui_mode_routes(web);
    register_configure_routes(web);
}

json_answer floor_plan_failure(std::string_view endpoint, std::exception_ptr error) {
    std::string description = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        description = failure.what();
    } catch (...) {
    }
    console_logger("routes")->error("{}/ {}", endpoint, description);
    return {restinio::status_ok(),
            {{"success", false}, {"reason", "Internal error: " + description}}};
}

}  // namespace app
