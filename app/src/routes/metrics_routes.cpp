// The Prometheus scrape endpoint, served by our own HTTP server (and its request checks) rather
// than by a listener of its own.
#include <string>
#include <vector>

#include <df_report/millis.hpp>

#include "app/alerts/alerts.hpp"
#include "app/cluster/cluster_status.hpp"
#include "app/health/metrics_text.hpp"
#include "app/http/http_response.hpp"
#include "app/omlox/push_figures.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/routes.hpp"
#include "app/tracking/residual_figures.hpp"

namespace app {

void register_metrics_routes(web_application& web) {
    web.router().http_get("/metrics", [&web](request_handle request, route_params) {
        std::string text =
            metrics_text(web.pipeline(), web.services().history.counters(), df_report::now_ms());
        std::vector<std::string> macs;
        for (const auto held = web.pipeline().anchors.snapshot(); const auto& anchor : *held) {
            macs.push_back(anchor->mac);
        }
        text += residual_metrics_text(*web.services().tracking.anchors(), macs,
                                      web.pipeline().health.settings.calibration_alert_deg);
        text += cluster_metrics_text(cluster_state_of(web));
        text += omlox::push_metrics_text(web.services().omlox_push.counters());
        text += alert_metrics_text(web.services().alerts);
        return send_text(request, restinio::status_ok(), METRICS_CONTENT_TYPE, std::move(text));
    });
}

}  // namespace app
