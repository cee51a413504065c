#include "routes/anchor_request_body.hpp"

namespace app {

json_answer failure_answer(const std::string& message) {
    return {restinio::status_ok(), {{"success", false}, {"message", message}}};
}

anchor_request_body read_anchor_request_body(const request_handle& request) {
    const std::string& body = request->body();
    if (body.size() > kMaxJsonBodySize) {
        throw http_error(restinio::status_payload_too_large(),
                         "Request body too large: at most " + std::to_string(kMaxJsonBodySize) +
                             " bytes of JSON");
    }
    anchor_request_body result;
    result.object = nlohmann::ordered_json::parse(body, nullptr, false);
    if (result.object.is_discarded()) {
        result.rejection = failure_answer("Request body is not JSON");
    } else if (!result.object.is_object()) {
        result.rejection = failure_answer("Request body is not a JSON object");
    }
    return result;
}

}  // namespace app
