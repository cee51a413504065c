#include "true_track.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace accuracy {

namespace {

// Samples within two hundredths of a wall lie where the tag may just have turned; they split the
// path into runs of one direction and stay out of the fits. (The simulator turns a step before
// the wall, so at higher speeds a tag may turn without ever being reported at 0.00 or 1.00.)
bool at_wall(double value) {
    return value < 0.02 || value > 0.98;
}

}  // namespace

true_axis::true_axis(std::vector<track_sample> samples) {
    std::sort(samples.begin(), samples.end(),
              [](const track_sample& a, const track_sample& b) { return a.t_ms < b.t_ms; });
    if (samples.empty()) throw std::runtime_error("no true positions recorded");
    first_ms_ = samples.front().t_ms;
    last_ms_ = samples.back().t_ms;

    std::size_t i = 0;
    while (i < samples.size()) {
        while (i < samples.size() && at_wall(samples[i].value)) ++i;
        const std::size_t begin = i;
        while (i < samples.size() && !at_wall(samples[i].value)) ++i;
        const std::size_t end = i;
        if (end - begin < 2 || samples[end - 1].t_ms == samples[begin].t_ms) continue;
        // Least-squares line about the run's first time (keeps the numbers small).
        const double t0 = samples[begin].t_ms;
        double st = 0, sv = 0, stt = 0, stv = 0;
        const double n = static_cast<double>(end - begin);
        for (std::size_t k = begin; k < end; ++k) {
            const double t = samples[k].t_ms - t0;
            st += t;
            sv += samples[k].value;
            stt += t * t;
            stv += t * samples[k].value;
        }
        const double slope = (n * stv - st * sv) / (n * stt - st * st);
        const double offset = (sv - slope * st) / n;
        segments_.push_back({t0, samples[end - 1].t_ms, offset, slope});
    }
    if (segments_.empty()) throw std::runtime_error("the true positions never leave the walls");

    double squares = 0;
    for (const auto& s : samples) squares += (s.value - at(s.t_ms)) * (s.value - at(s.t_ms));
    residual_rms_ = std::sqrt(squares / static_cast<double>(samples.size()));
}

std::vector<double> true_axis::wall_contacts() const {
    std::vector<double> times;
    for (std::size_t i = 1; i < segments_.size(); ++i) {
        const segment& a = segments_[i - 1];
        const segment& b = segments_[i];
        // Where the two lines meet; the middle of the gap when they are parallel.
        const double meet =
            a.slope != b.slope
                ? (b.offset - a.offset - b.slope * b.begin_ms + a.slope * a.begin_ms) /
                      (a.slope - b.slope)
                : (a.end_ms + b.begin_ms) / 2;
        times.push_back(std::clamp(meet, a.end_ms, b.begin_ms));
    }
    return times;
}

double true_axis::at(double t_ms) const {
    // The run that holds t, or the two runs around a wall contact: the path is the nearer-to-the-
    // middle of both lines there (a bounce), kept inside the square.
    const segment* before = nullptr;
    const segment* after = nullptr;
    for (const auto& s : segments_) {
        if (t_ms >= s.begin_ms && t_ms <= s.end_ms) return std::clamp(s.at(t_ms), 0.0, 1.0);
        if (s.end_ms < t_ms) before = &s;
        if (s.begin_ms > t_ms && after == nullptr) after = &s;
    }
    double value = 0;
    if (before == nullptr) {
        value = after->at(t_ms);
    } else if (after == nullptr) {
        value = before->at(t_ms);
    } else {
        const double a = before->at(t_ms);
        const double b = after->at(t_ms);
        value = (a + b > 1.0) ? std::min(a, b) : std::max(a, b);
    }
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace accuracy
