#include <tracking/anchor_residuals.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tracking {
namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

double spread(double mean, double square) {
    return std::sqrt(std::max(0.0, square - mean * mean));
}

}  // namespace

anchor_residuals::anchor_residuals(double sigma_deg) {
    const double sigma = sigma_deg / kDegrees;
    initial_variance_ = sigma * sigma;
    least_variance_ = initial_variance_ / 16;
}

anchor_residuals::entry& anchor_residuals::of(std::string_view anchor, std::int64_t time_ms) {
    auto found = entries_.find(anchor);
    if (found == entries_.end()) {
        if (entries_.size() >= kMostAnchors) {
            const auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.second.last_ms < b.second.last_ms; });
            entries_.erase(oldest);
        }
        entry fresh;
        fresh.noise_phi = initial_variance_;
        fresh.noise_theta = initial_variance_;
        found = entries_.emplace(std::string(anchor), fresh).first;
    }
    found->second.last_ms = std::max(found->second.last_ms, time_ms);
    return found->second;
}

void anchor_residuals::note(entry& e, const bearing_fit& fit, bool accepted) const {
    if (!fit.usable) return;
    if (!accepted) {
        ++e.rejected;
        return;
    }
    ++e.accepted;
    const double w = std::max(1.0 / static_cast<double>(e.accepted), 1.0 / kWindow);
    const double rp = fit.phi_residual, rt = fit.theta_residual;
    e.mean_phi += w * (rp - e.mean_phi);
    e.mean_theta += w * (rt - e.mean_theta);
    e.square_phi += w * (rp * rp - e.square_phi);
    e.square_theta += w * (rt * rt - e.square_theta);
    // What the residual holds beyond the track's own uncertainty is the anchor's noise (an
    // innovation-based estimate); it starts from the setting and never falls below a quarter of
    // it.
    if (e.accepted > 1) {
        e.noise_phi += w * (rp * rp - fit.phi_prediction_variance - e.noise_phi);
        e.noise_theta += w * (rt * rt - fit.theta_prediction_variance - e.noise_theta);
    }
    e.noise_phi = std::max(e.noise_phi, least_variance_);
    e.noise_theta = std::max(e.noise_theta, least_variance_);
}

void anchor_residuals::forget_silent(std::int64_t now_ms, double forget_ms) {
    std::erase_if(entries_, [&](const auto& item) {
        return static_cast<double>(now_ms - item.second.last_ms) > forget_ms;
    });
}

std::vector<anchor_figures> anchor_residuals::figures() const {
    std::vector<anchor_figures> out;
    out.reserve(entries_.size());
    for (const auto& [anchor, e] : entries_) {
        anchor_figures f;
        f.anchor = anchor;
        f.accepted = e.accepted;
        f.rejected = e.rejected;
        f.phi_mean_deg = e.mean_phi * kDegrees;
        f.theta_mean_deg = e.mean_theta * kDegrees;
        f.phi_spread_deg = spread(e.mean_phi, e.square_phi) * kDegrees;
        f.theta_spread_deg = spread(e.mean_theta, e.square_theta) * kDegrees;
        f.phi_sigma_deg = std::sqrt(e.noise_phi) * kDegrees;
        f.theta_sigma_deg = std::sqrt(e.noise_theta) * kDegrees;
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(),
              [](const anchor_figures& a, const anchor_figures& b) { return a.anchor < b.anchor; });
    return out;
}

}  // namespace tracking
