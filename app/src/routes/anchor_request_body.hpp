#pragma once
// Reading the anchor endpoints' JSON bodies: key order kept (the configuration records are stored
// as received), and every flaw answered with {"success": false, "message": ...} naming it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/http/http_response.hpp"

namespace app {

// The body as a JSON object, or the answer that names what is wrong with it. Throws http_error 413
// above kMaxJsonBodySize, like every JSON endpoint.
struct anchor_request_body {
    nlohmann::ordered_json object;
    std::optional<json_answer> rejection;
};
anchor_request_body read_anchor_request_body(const request_handle& request);

// {"success": false, "message": message} with status 200.
json_answer failure_answer(const std::string& message);

}  // namespace app
