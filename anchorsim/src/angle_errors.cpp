#include <anchorsim/angle_errors.hpp>

namespace anchorsim {

AngleErrors::AngleErrors(const AngleErrorSettings& settings, std::uint64_t seed)
    : settings_(settings), generator_(seed) {}

AngleDraw AngleErrors::draw() {
    AngleDraw d;
    if (!settings_.any()) return d;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (settings_.dropout_share > 0 && unit(generator_) < settings_.dropout_share) {
        d.dropped = true;
        return d;
    }
    if (settings_.outlier_share > 0 && unit(generator_) < settings_.outlier_share) {
        std::uniform_real_distribution<double> view(-kFieldOfViewHalfDeg, kFieldOfViewHalfDeg);
        d.outlier_deg = view(generator_);
    }
    if (settings_.noise_deg > 0) {
        std::normal_distribution<double> noise(0.0, settings_.noise_deg);
        d.azimuth_noise_deg = noise(generator_);
        d.elevation_noise_deg = noise(generator_);
    }
    return d;
}

}  // namespace anchorsim
