#pragma once
// A stream's errors against a true path: at a given lag back, and at the lag that gives the
// smallest median. Shared by the accuracy benchmark and the end-to-end calibration benchmark.

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "buffer_model.hpp"

namespace accuracy {

inline constexpr double kLagStepMs = 25;
inline constexpr double kLagLimitMs = 3000;

struct summary {
    double median = NAN, p95 = NAN, max = NAN;
    std::size_t count = 0;
};

inline summary summarise(std::vector<double> errors) {
    summary s;
    s.count = errors.size();
    if (errors.empty()) return s;
    std::sort(errors.begin(), errors.end());
    const auto rank = [&](double q) {
        return errors[std::min(errors.size() - 1,
                               static_cast<std::size_t>(std::ceil(q * errors.size())) - 1)];
    };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.max = errors.back();
    return s;
}

using truth_fn = std::function<std::pair<double, double>(double)>;  // metres on the plan

// Errors of positions against the truth `lag_ms` earlier, within the truth's time range.
inline std::vector<double> errors_at(const std::vector<timed_position>& shown,
                                     const truth_fn& truth, double lag_ms, double first_ms,
                                     double last_ms) {
    std::vector<double> errors;
    errors.reserve(shown.size());
    for (const auto& p : shown) {
        const double t = p.t_ms - lag_ms;
        if (t < first_ms || t > last_ms) continue;
        const auto [x, y] = truth(t);
        errors.push_back(std::hypot(p.x - x, p.y - y));
    }
    return errors;
}

struct lag_result {
    double lag_ms = 0;
    summary at_lag;
};

inline lag_result best_lag(const std::vector<timed_position>& shown, const truth_fn& truth,
                           double first_ms, double last_ms) {
    lag_result best{0, summarise(errors_at(shown, truth, 0, first_ms, last_ms))};
    for (double lag = kLagStepMs; lag <= kLagLimitMs + 1e-9; lag += kLagStepMs) {
        const summary s = summarise(errors_at(shown, truth, lag, first_ms, last_ms));
        if (s.count > 0 && s.median < best.at_lag.median) best = {lag, s};
    }
    return best;
}

}  // namespace accuracy
