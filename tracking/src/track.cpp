#include <tracking/track.hpp>

#include <cmath>

namespace tracking {

void track::start(const position_fix& fix) {
    const double r = settings_->measurement_sigma * settings_->measurement_sigma;
    const double v = settings_->initial_speed_sigma * settings_->initial_speed_sigma;
    axes_[0].start(fix.x, r, v);
    axes_[1].start(fix.y, r, v);
    axes_[2].start(fix.z, r, v);
    started_ = true;
    last_ms_ = fix.time_ms;
    rejections_in_row_ = 0;
}

fix_outcome track::add(const position_fix& fix) {
    if (!std::isfinite(fix.x) || !std::isfinite(fix.y) || !std::isfinite(fix.z)) {
        return fix_outcome::invalid;
    }
    if (!started_) {
        start(fix);
        return fix_outcome::started;
    }
    const double dt = fix.time_ms > last_ms_ ? (fix.time_ms - last_ms_) / 1000.0 : 0.0;
    const double q = settings_->acceleration_noise;
    const double r = settings_->measurement_sigma * settings_->measurement_sigma;
    std::array<axis_filter, 3> moved = axes_;
    for (auto& axis : moved) axis.predict(dt, q);

    const double nx = moved[0].innovation(fix.x), ny = moved[1].innovation(fix.y);
    const double d2 =
        nx * nx / moved[0].innovation_variance(r) + ny * ny / moved[1].innovation_variance(r);
    const double gate = settings_->gate_sigma;
    if (d2 > gate * gate) {
        ++rejected_;
        if (++rejections_in_row_ < settings_->rejections_to_restart) return fix_outcome::rejected;
        start(fix);
        return fix_outcome::restarted;
    }
    rejections_in_row_ = 0;
    moved[0].correct(fix.x, r);
    moved[1].correct(fix.y, r);
    moved[2].correct(fix.z, r);
    axes_ = moved;
    last_ms_ = std::max(last_ms_, fix.time_ms);
    return fix_outcome::accepted;
}

track_state track::state_at(std::int64_t time_ms) const {
    const double since = time_ms > last_ms_ ? (time_ms - last_ms_) / 1000.0 : 0.0;
    std::array<axis_filter, 3> moved = axes_;
    for (auto& axis : moved) axis.predict(since, settings_->acceleration_noise);
    // The look-ahead fades out below a walking speed: for a tag standing still the velocity is
    // noise alone, and looking ahead along it would only add that noise.
    const double speed2 =
        moved[0].velocity() * moved[0].velocity() + moved[1].velocity() * moved[1].velocity();
    const double slow2 = settings_->standing_speed * settings_->standing_speed;
    const double moving = speed2 + slow2 > 0 ? speed2 / (speed2 + slow2) : 1.0;
    const double ahead = moving * settings_->input_lag_ms / 1000.0;
    track_state s;
    s.x = moved[0].position_ahead(ahead);
    s.y = moved[1].position_ahead(ahead);
    s.z = moved[2].position_ahead(ahead);
    s.vx = moved[0].velocity();
    s.vy = moved[1].velocity();
    s.vz = moved[2].velocity();
    s.accuracy = std::sqrt(moved[0].variance_ahead(ahead) + moved[1].variance_ahead(ahead));
    s.time_ms = std::max(time_ms, last_ms_);
    return s;
}

}  // namespace tracking
