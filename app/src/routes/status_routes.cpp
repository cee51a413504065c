// The health endpoint. It reads counters and published snapshots only, so it answers at once on
// the io thread whatever the reading loop is doing.
#include <df_report/millis.hpp>

#include "app/cluster/cluster_status.hpp"
#include "app/health/health_status.hpp"
#include "app/http/http_response.hpp"
#include "app/omlox/push_figures.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/routes.hpp"
#include "app/tracking/residual_figures.hpp"

namespace app {

void register_status_routes(web_application& web) {
    web.router().http_get("/api/status", [&web](request_handle request, route_params) {
        auto status =
            health_status(web.pipeline(), web.services().history.counters(), df_report::now_ms());
        add_residual_status(status, *web.services().tracking.anchors(),
                            web.pipeline().health.settings.calibration_alert_deg);
        status["cluster"] = cluster_status(cluster_state_of(web));
        status["omlox_push"] = omlox::push_status(web.services().omlox_push.counters());
        return send_json(request, {restinio::status_ok(), std::move(status)});
    });
}

}  // namespace app
