#pragma once
// The building model text that places the connected anchors at a building's marker position: a
// header line and one row per anchor, in the column layout the cloud service reads.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::orvane {

// The header names joined by "," followed by one space.
extern const char* const BUILDING_MODEL_HEADER;

// The header, then for each MAC (as the scan gave it) a line feed, a space and the row's 25 fields
// (the last one a space); no line feed at the end. `latitude` and `longitude` must be numbers and
// are written in their shortest form that reads back to the same value. Throws
// std::invalid_argument otherwise.
std::string building_model_text(const std::vector<std::string>& macs,
                                const nlohmann::json& latitude, const nlohmann::json& longitude);

}  // namespace app::orvane
