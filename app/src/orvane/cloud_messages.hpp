#pragma once
// Answers and helpers shared by the cloud module's sources.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/logging.hpp"

namespace app::orvane {

inline constexpr const char* NOT_LOGGED_IN = "Not logged in";

inline std::shared_ptr<spdlog::logger> orvane_log() {
    return console_logger("Orvane", spdlog::level::info);
}

inline nlohmann::ordered_json failure(const std::string& message) {
    return {{"success", false}, {"message", message}};
}

// The answer body as JSON; nothing when it is not JSON.
inline std::optional<nlohmann::ordered_json> json_of(const std::string& body) {
    auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// A text value of an answer: texts as they are, numbers in their JSON form; nothing otherwise.
inline std::optional<std::string> text_value(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

}  // namespace app::orvane
