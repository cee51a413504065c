// The Prometheus scrape endpoint, served by our own HTTP server (and its request checks) rather
// than by a listener of its own.
#include <df_report/millis.hpp>

#include "app/cluster/cluster_status.hpp"
#include "app/health/metrics_text.hpp"
#include "app/http/http_response.hpp"
#include "app/routes/routes.hpp"

namespace app {

void register_metrics_routes(web_application& web) {
    web.router().http_get("/metrics", [&web](request_handle request, route_params) {
        return send_text(
            request, restinio::status_ok(), METRICS_CONTENT_TYPE,
            metrics_text(web.pipeline(), web.services().history.counters(), df_report::now_ms()) +
                cluster_metrics_text(web.services().cluster.state()));
    });
}

}  // namespace app
