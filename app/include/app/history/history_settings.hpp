#pragma once
// Where the position history is kept and how: its file in the working folder ("history.sqlite",
// with its WAL files) and the "history" settings of "config.json".

#include <string>

#include <nlohmann/json.hpp>

#include "app/history/history_recorder.hpp"

namespace app {

inline constexpr const char* HISTORY_FILE = "history.sqlite";

// The "history" settings of `config`; a setting that is missing or not a valid value keeps its
// default (and is logged).
history_settings history_settings_from(const nlohmann::ordered_json& config);

// Where the history is kept: "backend" "sqlite" (the file above) or "postgresql" (a database
// that several servers share, at "url").
struct history_backend_settings {
    std::string backend = "sqlite";
    std::string url = "postgresql://127.0.0.1:5432/aoa";
};
history_backend_settings history_backend_from(const nlohmann::ordered_json& config);

}  // namespace app
