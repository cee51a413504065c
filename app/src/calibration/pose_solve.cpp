#include "app/calibration/pose_solve.hpp"

#include <cmath>
#include <stdexcept>

#include "app/config_number.hpp"

namespace app::calibration {
namespace {

// A walked path sampled ten times a second for an hour is less.
constexpr std::size_t kMaxTruthSamples = 50000;
constexpr std::size_t kMaxTagLength = 64;

double rounded(double value, double unit) {
    return std::round(value / unit) * unit;
}

anchor_pose configured_pose(const nlohmann::ordered_json& config) {
    return {config_number(config, "x"), config_number(config, "y"), config_number(config, "z"),
            config_number(config, "azimuthAngle"), config_number(config, "tiltAngle")};
}

double number_at(const nlohmann::ordered_json& object, const char* key, std::size_t index) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        throw std::invalid_argument("\"truth\" entry " + std::to_string(index) + ": \"" + key +
                                    "\" must be a number");
    }
    const double value = found->get<double>();
    if (!std::isfinite(value)) {
        throw std::invalid_argument("\"truth\" entry " + std::to_string(index) + ": \"" + key +
                                    "\" must be finite");
    }
    return value;
}

}  // namespace

solve_request read_solve_request(const nlohmann::ordered_json& body) {
    if (!body.is_object()) throw std::invalid_argument("The body must be a JSON object");
    solve_request request;
    const auto tag = body.find("tag");
    if (tag == body.end() || !tag->is_string() || tag->get_ref<const std::string&>().empty() ||
        tag->get_ref<const std::string&>().size() > kMaxTagLength) {
        throw std::invalid_argument("\"tag\" must be a tag id (1 to 64 characters)");
    }
    request.tag = tag->get<std::string>();
    const auto truth = body.find("truth");
    if (truth == body.end() || !truth->is_array() || truth->empty()) {
        throw std::invalid_argument("\"truth\" must be a list of {\"time\", \"x\", \"y\", \"z\"}");
    }
    if (truth->size() > kMaxTruthSamples) {
        throw std::invalid_argument("\"truth\" holds more than " +
                                    std::to_string(kMaxTruthSamples) + " samples");
    }
    std::vector<truth_sample> samples;
    samples.reserve(truth->size());
    for (std::size_t i = 0; i < truth->size(); ++i) {
        const auto& entry = (*truth)[i];
        if (!entry.is_object()) {
            throw std::invalid_argument("\"truth\" entry " + std::to_string(i) +
                                        " must be an object");
        }
        const double time = number_at(entry, "time", i);
        if (std::fabs(time) > 1e15) {
            throw std::invalid_argument("\"truth\" entry " + std::to_string(i) +
                                        ": \"time\" is no millisecond time");
        }
        const double z = entry.contains("z") ? number_at(entry, "z", i) : 0.0;
        samples.push_back({static_cast<std::int64_t>(std::llround(time)),
                           {number_at(entry, "x", i), number_at(entry, "y", i), z}});
    }
    request.truth = truth_path(std::move(samples));
    if (const auto fit = body.find("fit"); fit != body.end()) {
        if (!fit->is_array() || fit->empty()) {
            throw std::invalid_argument(
                "\"fit\" must be a list of \"heading\", \"tilt\", \"position\"");
        }
        request.fit = {false, false, false};
        for (const auto& value : *fit) {
            const std::string name = value.is_string() ? value.get<std::string>() : value.dump();
            if (name == "heading") {
                request.fit.heading = true;
            } else if (name == "tilt") {
                request.fit.tilt = true;
            } else if (name == "position") {
                request.fit.position = true;
            } else {
                throw std::invalid_argument("\"fit\": unknown value " + value.dump() +
                                            " (\"heading\", \"tilt\" or \"position\")");
            }
        }
    }
    return request;
}

solve_outcome solve_poses(const bearing_store& store, const std::vector<anchor_ptr>& anchors,
                          const solve_request& request) {
    solve_outcome outcome;
    const auto heard =
        store.bearings_of(request.tag, request.truth.first_ms(), request.truth.last_ms());
    std::string failures;
    const auto fail = [&failures](const std::string& mac, const std::string& why) {
        if (!failures.empty()) failures += "; ";
        failures += "anchor " + mac + ": " + why;
    };
    for (const auto& [mac, bearings] : heard) {
        const anchor_ptr* anchor = nullptr;
        for (const auto& a : anchors) {
            if (a->mac == mac) {
                anchor = &a;
                break;
            }
        }
        if (anchor == nullptr) continue;  // no longer in the list
        const auto config = (*anchor)->config();
        if (!config) {
            fail(mac, "not configured");
            continue;
        }
        anchor_pose before;
        try {
            before = configured_pose(*config);
        } catch (const std::exception& error) {
            fail(mac, error.what());
            continue;
        }
        std::vector<observation> observations;
        observations.reserve(bearings.size());
        for (const bearing& b : bearings) {
            const auto truth = request.truth.at(b.time_ms);
            if (!truth) continue;
            const seen_angles middle = whole_degree_middle(b.azimuth, b.elevation);
            observations.push_back({middle.azimuth, middle.elevation, *truth});
        }
        const fit_result fitted = fit_pose(before, observations, request.fit);
        if (!fitted.after) {
            fail(mac, fitted.failure);
            continue;
        }
        outcome.anchors.push_back({mac, before, *fitted.after, fitted.rms_deg_before,
                                   fitted.rms_deg_after, fitted.samples});
    }
    if (!failures.empty()) {
        outcome.message = failures;
        outcome.anchors.clear();
        return outcome;
    }
    if (outcome.anchors.empty()) {
        outcome.message = "No anchor heard tag " + request.tag + " in the times of the truth";
        return outcome;
    }
    outcome.success = true;
    return outcome;
}

nlohmann::ordered_json pose_json(const anchor_pose& pose) {
    return {{"x", rounded(pose.x, 1e-4)},
            {"y", rounded(pose.y, 1e-4)},
            {"z", rounded(pose.z, 1e-4)},
            {"azimuthAngle", rounded(pose.heading, 1e-3)},
            {"tiltAngle", rounded(pose.tilt, 1e-3)}};
}

nlohmann::ordered_json to_json(const solve_outcome& outcome) {
    if (!outcome.success) return {{"success", false}, {"message", outcome.message}};
    auto anchors = nlohmann::ordered_json::array();
    for (const auto& a : outcome.anchors) {
        anchors.push_back({{"mac", a.mac},
                           {"before", pose_json(a.before)},
                           {"after", pose_json(a.after)},
                           {"rms_deg_before", rounded(a.rms_deg_before, 1e-3)},
                           {"rms_deg_after", rounded(a.rms_deg_after, 1e-3)},
                           {"samples", a.samples}});
    }
    return {{"success", true}, {"anchors", std::move(anchors)}};
}

}  // namespace app::calibration
