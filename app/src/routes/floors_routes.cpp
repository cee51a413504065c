// "/api/floors": the site's floors (see site/floors.hpp). GET lists them in level order, the
// ground floor mirroring the floor-plan settings; POST adds one; PUT and DELETE "/api/floors/N"
// change or remove floor N (not the ground floor, nor a floor an anchor stands on); POST
// "/api/floors/N/plan" uploads its plan image like PUT "/api/floorplan" does for the ground floor.
// Every change runs on the link worker, as the server's other file writes do.
#include <filesystem>
#include <memory>
#include <string>

#include "app/configfile.hpp"
#include "app/http/http_response.hpp"
#include "app/http/link_worker.hpp"
#include "app/logging.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/routes.hpp"
#include "app/site/floors.hpp"
#include "routes/floor_plan_receive.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

int level_of(const route_params& params) {
    const auto level = floor_level(params["level"]);
    if (!level) {
        throw http_error(restinio::status_bad_request(),
                         "The floor's level must be a whole number from " +
                             std::to_string(-kMaxFloorLevel) + " to " +
                             std::to_string(kMaxFloorLevel));
    }
    return *level;
}

json_answer outcome(const std::optional<std::string>& refusal) {
    if (refusal)
        return {restinio::status_bad_request(), {{"success", false}, {"message", *refusal}}};
    return {restinio::status_ok(), {{"success", true}, {"message", "Saved"}}};
}

bool anchor_on_floor(const pipeline& state, int level) {
    for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
        if (const auto pose = anchor->pose(); pose && pose->floor == level) return true;
    }
    return false;
}

}  // namespace

floor_info ground_floor(const appconfig& record) {
    floor_info ground;
    ground.size_x = record.floor_plan_size_x;
    ground.size_y = record.floor_plan_size_y;
    ground.plan = fs::path(record.current_floor_plan).filename().string();
    return ground;
}

void register_floors_routes(web_application& web, std::shared_ptr<site_floors> floors) {
    auto& router = web.router();
    auto& worker = web.worker();

    router.http_get("/api/floors", [&web, &worker, floors](request_handle request, route_params) {
        return post_to_link_worker(worker, request, [&web, floors] {
            auto list = ordered_json::array();
            for (const auto& floor : floors->floors(ground_floor(web.config()))) {
                list.push_back(floor.to_json());
            }
            return json_answer{restinio::status_ok(), {{"floors", std::move(list)}}};
        });
    });

    router.http_post("/api/floors", [&worker, floors](request_handle request, route_params) {
        const auto body = parse_json_body(request);
        return post_to_link_worker(worker, request,
                                   [floors, body] { return outcome(floors->add(body)); });
    });

    router.http_put("/api/floors/:level",
                    [&worker, floors](request_handle request, route_params params) {
                        const int level = level_of(params);
                        const auto body = parse_json_body(request);
                        return post_to_link_worker(worker, request, [floors, level, body] {
                            return outcome(floors->change(level, body));
                        });
                    });

    router.http_delete("/api/floors/:level",
                       [&web, &worker, floors](request_handle request, route_params params) {
                           const int level = level_of(params);
                           return post_to_link_worker(worker, request, [&web, floors, level] {
                               if (level != 0 && anchor_on_floor(web.pipeline(), level)) {
                                   return outcome("Floor " + std::to_string(level) +
                                                  " has anchors: move or clear them first");
                               }
                               return outcome(floors->remove(level));
                           });
                       });

    router.http_post("/api/floors/:level/plan", [&web, &worker, floors](request_handle request,
                                                                        route_params params) {
        const int level = level_of(params);
        return post_to_link_worker(worker, request, [&web, floors, level, request] {
            if (level == 0) return upload_ground_floor_plan(web, request);
            if (!floors->find(level)) return outcome("No floor " + std::to_string(level));
            const std::string endpoint = "/api/floors/" + std::to_string(level) + "/plan";
            try {
                const auto received =
                    receive_plan_image(request, web.config().floor_plans,
                                       "floor_" + std::to_string(level) + "_plan", endpoint);
                if (!received) return outcome("Not a valid image file");
                return outcome(
                    floors->set_plan(level, fs::path(received->path).filename().string()));
            } catch (...) {
                return floor_plan_failure(endpoint, std::current_exception());
            }
        });
    });
}

}  // namespace app
