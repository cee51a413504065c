#pragma once
// Answers of endpoints whose change holds in memory but could not be written to its file: such an
// answer says "success": false with a "message" naming the file, so the user knows the change
// ends at the next start (the browser shows every "success": false answer's message).

#include <string_view>

#include "app/http/http_response.hpp"

namespace app {

// "config.json" could not be written: the change holds until the server restarts.
inline constexpr std::string_view kConfigNotSaved =
    "Not saved: config.json could not be written; the change holds only until the server "
    "restarts";

// `answer` with "success" false and `message`; its other keys stay.
json_answer not_saved(json_answer answer, std::string_view message);

}  // namespace app
