#pragma once
// Each anchor's bearings against the tracks: the mean and spread of its residuals (measured minus
// predicted, in degrees of the engine's phi and theta), which show a misaligned or noisy anchor,
// and the estimate of its noise that the gate and the updates use. Bounded: at most
// kMostAnchors, the one heard longest ago leaving first, and an anchor silent for the tracks'
// forget time is forgotten.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tracking/imm_track.hpp>

namespace tracking {

struct anchor_figures {
    std::string anchor;
    std::uint64_t accepted = 0, rejected = 0;
    double phi_mean_deg = 0, phi_spread_deg = 0;
    double theta_mean_deg = 0, theta_spread_deg = 0;
    // The noise (one sigma, degrees) the tracks assume for it now.
    double phi_sigma_deg = 0, theta_sigma_deg = 0;
};

class anchor_residuals {
  public:
    static constexpr std::size_t kMostAnchors = 1024;
    // The residuals are averaged over about this many bearings (an exponential window).
    static constexpr double kWindow = 500;

    struct entry {
        std::uint64_t accepted = 0, rejected = 0;
        double mean_phi = 0, mean_theta = 0;      // radians
        double square_phi = 0, square_theta = 0;  // radians squared
        double noise_phi = 0, noise_theta = 0;    // variance estimates, radians squared
        std::int64_t last_ms = 0;
    };

    explicit anchor_residuals(double sigma_deg);
    // The anchor's entry, made when new. Valid until the next call of of() or forget_silent().
    entry& of(std::string_view anchor, std::int64_t time_ms);
    // Notes how a bearing fitted; an accepted one also moves the noise estimate.
    void note(entry& e, const bearing_fit& fit, bool accepted) const;
    void forget_silent(std::int64_t now_ms, double forget_ms);
    std::vector<anchor_figures> figures() const;  // ordered by anchor
    std::size_t size() const { return entries_.size(); }

  private:
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    double initial_variance_;
    double least_variance_;
    std::unordered_map<std::string, entry, text_hash, std::equal_to<>> entries_;
};

}  // namespace tracking
