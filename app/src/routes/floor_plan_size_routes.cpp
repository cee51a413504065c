// GET and POST "/api/floorplan_size": the floor plan's real size in metres, with the scale from
// metres to image pixels and the anchors that the size leaves out. A new size must fit the image's
// aspect ratio; one that does not is refused and nothing changes.
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/configfile.hpp"
#include "app/floor_plan_check.hpp"
#include "app/logging.hpp"
#include "app/number_text.hpp"
#include "app/routes/routes.hpp"
#include "app/unsaved_change.hpp"

namespace app {
namespace {

constexpr const char* kSizeEndpoint = "/api/floorplan_size";

// Image pixels per metre along x; a zero width in metres has none.
double scale_factor(int image_width, double size_x) {
    if (size_x == 0.0) throw std::domain_error("float division by zero");
    return image_width / size_x;
}

json_answer current_size(const anchor_list& anchors, const appconfig& record) {
    const auto [width, height] = record.floorplan_image_size;
    const double x = record.floor_plan_size_x;
    const double y = record.floor_plan_size_y;
    const double scale = scale_factor(width, x);
    return {restinio::status_ok(),
            {{"success", true},
             {"floor_plan_size_x", x},
             {"floor_plan_size_y", y},
             {"image_size", {width, height}},
             {"anchors_out_of_range", check_floor_plan(anchors, x, y)},
             {"floor_plan_scale_factor", scale}}};
}

json_answer set_size(const anchor_list& anchors, appconfig& record, const request_handle& request) {
    const auto log = console_logger("routes");
    const auto body = parse_json_body(request);
    log->info("/api/floorplan_size: {}", body.dump());
    const double x = real_number(body.at("floor_plan_size_x"), "floor_plan_size_x");
    const double y = real_number(body.at("floor_plan_size_y"), "floor_plan_size_y");
    const auto [width, height] = record.floorplan_image_size;
    // The scale factor comes first, so a width of 0 fails before anything changes.
    scale_factor(width, x);

    if (!check_image_size(width, height, x, y)) {
        record.floor_plan_size_x = x;
        record.floor_plan_size_y = y;
        const bool saved_x = replace_configfile_element(record, "floor_plan_size_x", x);
        const bool saved_y = replace_configfile_element(record, "floor_plan_size_y", y);
        if (!saved_x || !saved_y) return not_saved(current_size(anchors, record), kConfigNotSaved);
        return current_size(anchors, record);
    }

    if (y == 0.0) throw std::domain_error("float division by zero");
    const std::string message = fmt::format(
        "Floor plan size to {} x {} m with aspect ratio {} does not match image's aspect ratio {}",
        fixed(x, 1), fixed(y, 1), fixed(x / y, 3), fixed(static_cast<double>(width) / height, 3));
    log->warn("{}", message);
    return {restinio::status_ok(),
            {{"success", false},
             {"floor_plan_size_x", record.floor_plan_size_x},
             {"floor_plan_size_y", record.floor_plan_size_y},
             {"image_size", {width, height}},
             {"message", message}}};
}

}  // namespace

void register_floor_plan_size_routes(web_application& web) {
    auto& router = web.router();

    router.http_get("/api/floorplan_size", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [&web] {
            try {
                return current_size(web.pipeline().anchors, web.config());
            } catch (...) {
                return floor_plan_failure(kSizeEndpoint, std::current_exception());
            }
        });
    });

    router.http_post("/api/floorplan_size", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [&web, request] {
            try {
                return set_size(web.pipeline().anchors, web.config(), request);
            } catch (...) {
                return floor_plan_failure(kSizeEndpoint, std::current_exception());
            }
        });
    });
}

}  // namespace app
