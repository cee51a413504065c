#pragma once
// What makes simulated angles realistic: Gaussian noise, reflections (outliers) and lost
// reports (dropouts). Each anchor draws from its own generator, so a fixed seed repeats each
// anchor's sequence of errors whatever the order its thread runs in.

#include <cstdint>
#include <optional>
#include <random>

namespace anchorsim {

struct AngleErrorSettings {
    double noise_deg = 0;      // one sigma of the noise added to both angles
    double outlier_share = 0;  // share of reports whose azimuth is a reflection
    double dropout_share = 0;  // share of reports that are not sent
    bool any() const { return noise_deg > 0 || outlier_share > 0 || dropout_share > 0; }
};

// Half the anchor's field of view around its facing, in degrees; reflections land in it.
inline constexpr double kFieldOfViewHalfDeg = 90;

// The errors of one report, drawn together.
struct AngleDraw {
    bool dropped = false;
    // A reflection: the azimuth relative to the facing in [-90, 90) degrees, replacing the
    // true one.
    std::optional<double> outlier_deg;
    double azimuth_noise_deg = 0;
    double elevation_noise_deg = 0;
};

class AngleErrors {
  public:
    AngleErrors(const AngleErrorSettings& settings, std::uint64_t seed);
    const AngleErrorSettings& settings() const { return settings_; }
    // Draws nothing (and returns no errors) when no error is configured, so that the reports
    // stay what they were without the options.
    AngleDraw draw();

  private:
    AngleErrorSettings settings_;
    std::mt19937_64 generator_;
};

}  // namespace anchorsim
