#pragma once
// The express router with the cross-site check in every route. The router takes many spellings of
// one route ("/API/restart", "/%61pi/restart", "/api/restart/"), so the check cannot look at the
// request's path: it runs in the handler of the route that matched and judges that route's own
// pattern. The read-only mode for requests through a trusted proxy is judged there too, on the
// route and its method. A GET route answers HEAD as well (the response builders leave the body
// out).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <restinio/all.hpp>

#include "app/http/access_settings.hpp"

namespace app {

// 403 {"success": false, "message": ...} when a browser marks the request as started by another
// site and `route` is a route of the API, unless its Origin is one of settings.allowed_origins;
// nothing otherwise.
std::optional<restinio::request_handling_status_t> refuse_foreign_site(
    std::string_view route, const restinio::request_handle_t& request,
    const access_settings& settings = {});

// 403 naming "read_only_remote" when that is on, the peer is a trusted proxy and the request is
// not one that only reads (only_reads); nothing otherwise.
std::optional<restinio::request_handling_status_t> refuse_remote_change(
    std::string_view route, const restinio::request_handle_t& request,
    const access_settings& settings);

class express_router {
  public:
    using request_handle = restinio::request_handle_t;
    using route_params = restinio::router::route_params_t;
    using handling_status = restinio::request_handling_status_t;

    template <typename Method_Matcher, typename Handler>
    void add_handler(Method_Matcher&& method, std::string_view route, Handler&& handler) {
        router_.add_handler(std::forward<Method_Matcher>(method), route,
                            guarded(route, std::forward<Handler>(handler)));
    }

    template <typename Handler>
    void http_get(std::string_view route, Handler&& handler) {
        add_handler(restinio::router::any_of_methods(restinio::http_method_get(),
                                                     restinio::http_method_head()),
                    route, std::forward<Handler>(handler));
    }
    template <typename Handler>
    void http_post(std::string_view route, Handler&& handler) {
        add_handler(restinio::http_method_post(), route, std::forward<Handler>(handler));
    }
    template <typename Handler>
    void http_put(std::string_view route, Handler&& handler) {
        add_handler(restinio::http_method_put(), route, std::forward<Handler>(handler));
    }
    template <typename Handler>
    void http_delete(std::string_view route, Handler&& handler) {
        add_handler(restinio::http_method_delete(), route, std::forward<Handler>(handler));
    }

    template <typename Handler>
    void non_matched_request_handler(Handler&& handler) {
        router_.non_matched_request_handler(std::forward<Handler>(handler));
    }

    handling_status operator()(request_handle request) const { return router_(std::move(request)); }

    // The site's access settings for every route, added before or after; set before serving.
    void use_access_settings(access_settings settings) { *access_ = std::move(settings); }

  private:
    template <typename Handler>
    auto guarded(std::string_view route, Handler&& handler) {
        return [route = std::string(route), access = access_,
                handler = std::forward<Handler>(handler)](
                   request_handle request, route_params params) mutable -> handling_status {
            if (const auto refused = refuse_foreign_site(route, request, *access)) return *refused;
            if (const auto refused = refuse_remote_change(route, request, *access)) return *refused;
            return handler(std::move(request), std::move(params));
        };
    }

    std::shared_ptr<access_settings> access_ = std::make_shared<access_settings>();
    restinio::router::express_router_t<> router_;
};

}  // namespace app
