// The cloud endpoints. Request bodies (the browser's forms, with the user's credentials) are handed
// on and never logged.
#include <memory>

#include "app/http/link_worker.hpp"
#include "app/orvane/cloud_routes.hpp"

namespace app::orvane {
namespace {

json_answer answer_of(nlohmann::ordered_json body) {
    json_answer answer;
    answer.body = std::move(body);
    return answer;
}

}  // namespace

void register_cloud_routes(web_application& web, std::shared_ptr<cloud_client> client) {
    // Its own thread: a slow service holds up neither the io thread nor the anchor handlers.
    auto cloud_worker = std::make_shared<link_worker>();
    auto& router = web.router();
    // Not owned: the web application's link worker outlives its routes.
    const std::shared_ptr<link_worker> anchor_worker(std::shared_ptr<void>(), &web.worker());

    router.http_get("/api/kivotra/setup", [client, cloud_worker](request_handle request, auto) {
        return post_to_link_worker(*cloud_worker, request,
                                   [client] { return answer_of(client->setup()); });
    });
    const auto with_body = [client](std::shared_ptr<link_worker> worker, auto operation) {
        return [client, worker, operation](request_handle request, auto) {
            return post_to_link_worker(*worker, request, [client, operation, request] {
                return answer_of(((*client).*operation)(parse_ordered_json_body(request)));
            });
        };
    };
    router.http_post("/api/kivotra/register",
                     with_body(cloud_worker, &cloud_client::register_customer));
    router.http_post("/api/kivotra/login", with_body(cloud_worker, &cloud_client::login));
    router.http_post("/api/kivotra/uploadbuildingmodel",
                     with_body(cloud_worker, &cloud_client::upload_building_model));
    router.http_post("/api/kivotra/run", with_body(anchor_worker, &cloud_client::run));
    router.http_post(
        "/api/kivotra/buildings", [client, cloud_worker](request_handle request, auto) {
            return post_to_link_worker(*cloud_worker, request,
                                       [client] { return answer_of(client->buildings()); });
        });
    router.http_post("/api/kivotra/anchors", [client, anchor_worker](request_handle request, auto) {
        return post_to_link_worker(*anchor_worker, request,
                                   [client] { return answer_of(client->set_up_anchors()); });
    });
}

}  // namespace app::orvane
