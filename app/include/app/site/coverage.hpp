#pragma once
// Which anchors a tag is solved from. By default ("solve_with": "heard") a tag is solved from the
// configured anchors whose newest report of it is at most "angle_max_age_ms" old, once at least
// "min_anchors" of them are there; a tag that every anchor of the list hears freshly is solved
// exactly as by the rule of every anchor. A tag heard by anchors of several floors is solved from
// the anchors of one floor (see floor choice in coverage_pass.cpp). "solve_with": "all_anchors"
// keeps that older rule alone: a tag is solved only once every anchor of the list has medians of
// it, however old they are.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace app {

// The rule one pass applies.
struct coverage_rule {
    bool all_anchors = true;
    std::int64_t max_age_ms = 3000;
    std::size_t min_anchors = 2;
    // A tag heard by anchors of several floors moves to another floor only once that floor has
    // given the better fix for this long.
    std::int64_t floor_switch_ms = 1500;

    bool operator==(const coverage_rule&) const = default;
};

// The settings, copied from "config.json" at start-up; the reading loop reads them at each pass.
struct coverage_settings {
    std::atomic<bool> all_anchors{false};
    std::atomic<std::int64_t> max_age_ms{3000};
    std::atomic<std::size_t> min_anchors{2};
    std::atomic<std::int64_t> floor_switch_ms{1500};

    coverage_rule rule() const {
        return {all_anchors.load(), max_age_ms.load(), min_anchors.load(), floor_switch_ms.load()};
    }
};

// Adds "solve_with", "angle_max_age_ms", "min_anchors" and "floor_switch_ms" with their defaults.
void add_default_coverage_settings(nlohmann::ordered_json& config);

// Copies the settings present in `config` (an absent one gets its default). Throws
// std::runtime_error naming the key when "solve_with" is not "heard" or "all_anchors", or
// "angle_max_age_ms" / "min_anchors" is not a positive whole number ("floor_switch_ms": not a whole
// number of at least 0).
void copy_coverage_settings(const nlohmann::ordered_json& config, coverage_settings& settings);

}  // namespace app
