#include "app/tracking/residual_figures.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace app {
namespace {

const tracking::anchor_figures* find(const std::vector<tracking::anchor_figures>& figures,
                                     const std::string& mac) {
    const auto at = std::lower_bound(
        figures.begin(), figures.end(), mac,
        [](const tracking::anchor_figures& f, const std::string& m) { return f.anchor < m; });
    return at != figures.end() && at->anchor == mac ? &*at : nullptr;
}

// The engine's phi turns the other way than the anchor's azimuth, and its theta counts from the
// anchor's own z axis rather than from the horizon: both residuals change sign.
double azimuth_mean(const tracking::anchor_figures& f) {
    return -f.phi_mean_deg;
}
double elevation_mean(const tracking::anchor_figures& f) {
    return -f.theta_mean_deg;
}

alignment judged(const tracking::anchor_figures& f, double alert_deg) {
    return app::alignment_of(f.accepted, azimuth_mean(f), elevation_mean(f), alert_deg);
}

}  // namespace

alignment alignment_of(std::uint64_t bearings, double azimuth_mean_deg, double elevation_mean_deg,
                       double alert_deg) {
    if (bearings < kAlignmentMinBearings) return alignment::unknown;
    const bool off =
        std::fabs(azimuth_mean_deg) > alert_deg || std::fabs(elevation_mean_deg) > alert_deg;
    return off ? alignment::check : alignment::ok;
}

void add_residual_status(nlohmann::ordered_json& status,
                         const std::vector<tracking::anchor_figures>& figures, double alert_deg) {
    auto anchors = status.find("anchors");
    if (anchors == status.end() || !anchors->is_array()) return;
    for (auto& record : *anchors) {
        const auto mac = record.find("mac");
        const tracking::anchor_figures* f = mac != record.end() && mac->is_string()
                                                ? find(figures, mac->get<std::string>())
                                                : nullptr;
        if (f == nullptr) {
            record["residuals"] = nullptr;
            record["alignment"] = nullptr;
            continue;
        }
        record["residuals"] = {{"bearings", f->accepted},
                               {"rejected", f->rejected},
                               {"azimuth_mean_deg", azimuth_mean(*f)},
                               {"azimuth_spread_deg", f->phi_spread_deg},
                               {"elevation_mean_deg", elevation_mean(*f)},
                               {"elevation_spread_deg", f->theta_spread_deg}};
        switch (judged(*f, alert_deg)) {
            case alignment::unknown:
                record["alignment"] = nullptr;
                break;
            case alignment::ok:
                record["alignment"] = "ok";
                break;
            case alignment::check:
                record["alignment"] = "check alignment";
                break;
        }
    }
}

std::string residual_metrics_text(const std::vector<tracking::anchor_figures>& figures,
                                  const std::vector<std::string>& macs, double alert_deg) {
    prometheus::Registry registry;
    auto& bearings = prometheus::BuildCounter()
                         .Name("aoa_anchor_bearings_total")
                         .Help("The anchor's bearings that the tracks took.")
                         .Register(registry);
    auto& rejected = prometheus::BuildCounter()
                         .Name("aoa_anchor_bearings_rejected_total")
                         .Help("The anchor's bearings outside the tracks' gate (reflections).")
                         .Register(registry);
    auto& mean = prometheus::BuildGauge()
                     .Name("aoa_anchor_residual_mean_degrees")
                     .Help("Mean of the anchor's reported angle minus the track's, by angle.")
                     .Register(registry);
    auto& spread = prometheus::BuildGauge()
                       .Name("aoa_anchor_residual_spread_degrees")
                       .Help("Standard deviation of the anchor's residuals against the tracks.")
                       .Register(registry);
    auto& misaligned =
        prometheus::BuildGauge()
            .Name("aoa_anchor_misaligned")
            .Help("1 when the anchor's mean residual is beyond calibration_alert_deg, else 0.")
            .Register(registry);
    std::set<std::string> seen;
    for (const auto& mac : macs) {
        if (!seen.insert(mac).second) continue;
        const tracking::anchor_figures* f = find(figures, mac);
        if (f == nullptr) continue;
        bearings.Add({{"mac", mac}}).Increment(static_cast<double>(f->accepted));
        rejected.Add({{"mac", mac}}).Increment(static_cast<double>(f->rejected));
        mean.Add({{"mac", mac}, {"angle", "azimuth"}}).Set(azimuth_mean(*f));
        mean.Add({{"mac", mac}, {"angle", "elevation"}}).Set(elevation_mean(*f));
        spread.Add({{"mac", mac}, {"angle", "azimuth"}}).Set(f->phi_spread_deg);
        spread.Add({{"mac", mac}, {"angle", "elevation"}}).Set(f->theta_spread_deg);
        if (const auto state = judged(*f, alert_deg); state != alignment::unknown) {
            misaligned.Add({{"mac", mac}}).Set(state == alignment::check ? 1 : 0);
        }
    }
    return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace app
