#pragma once
// The solve of POST "/api/calibration/solve": for every anchor of the list that heard the tag
// while the truth says where it was, the chosen pose values fitted to its bearings. Changes
// nothing; the caller keeps the outcome for the apply.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/calibration/bearing_store.hpp"
#include "app/calibration/pose_fit.hpp"
#include "app/calibration/truth_path.hpp"

namespace app::calibration {

struct solve_request {
    std::string tag;
    truth_path truth{{}};
    fit_choice fit;
};

struct anchor_solution {
    std::string mac;
    anchor_pose before;
    anchor_pose after;
    double rms_deg_before = 0;
    double rms_deg_after = 0;
    std::size_t samples = 0;
};

struct solve_outcome {
    bool success = false;
    std::string message;  // on failure: each anchor that failed and why
    std::vector<anchor_solution> anchors;
};

solve_outcome solve_poses(const bearing_store& store, const std::vector<anchor_ptr>& anchors,
                          const solve_request& request);

// The request body {"tag", "truth": [{"time", "x", "y", "z"}, ...], "fit": [...]}; throws
// std::invalid_argument naming the flaw.
solve_request read_solve_request(const nlohmann::ordered_json& body);

// {"x", "y", "z", "azimuthAngle", "tiltAngle"}, metres to the tenth of a millimetre and degrees
// to the thousandth.
nlohmann::ordered_json pose_json(const anchor_pose& pose);
// {"success": true, "anchors": [{"mac", "before", "after", "rms_deg_before", "rms_deg_after",
// "samples"}, ...]} or {"success": false, "message"}.
nlohmann::ordered_json to_json(const solve_outcome& outcome);

}  // namespace app::calibration
