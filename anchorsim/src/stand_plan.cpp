#include <anchorsim/stand_plan.hpp>

#include <anchorsim/tag_paths.hpp>

#include <df_report/millis.hpp>

namespace anchorsim {

StandPlan::StandPlan(StandSettings settings, spdlog::logger& log, MillisClock now)
    : settings_(std::move(settings)), log_(log), now_(now != nullptr ? now : &df_report::now_ms) {}

bool StandPlan::place(FakeTag& tag) {
    if (index_ >= settings_.points_m.size()) return false;
    const std::int64_t now = now_();
    const auto& point = settings_.points_m[index_];
    if (since_ms_ < 0) since_ms_ = now;
    if (now - since_ms_ >= static_cast<std::int64_t>(settings_.dwell_s * 1000)) {
        log_.info("Tag {} stood at ({:.3f}, {:.3f}, {:.3f}) m from {} to {}", tag.mac, point[0],
                  point[1], point[2], since_ms_, now);
        ++index_;
        since_ms_ = now;
        if (index_ >= settings_.points_m.size()) return false;
    }
    const auto& at = settings_.points_m[index_];
    tag.x = at[0] / kDemoPlanMetres;
    tag.y = at[1] / kDemoPlanMetres;
    tag.z = at[2] / kDemoPlanMetres;
    return true;
}

}  // namespace anchorsim
