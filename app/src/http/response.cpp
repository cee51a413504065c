#include "app/http/http_response.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>

#include "app/logging.hpp"

namespace app {
namespace {

constexpr const char* kJsonType = "application/json";

template <typename Builder>
handling_status finish(Builder&& response) {
    set_no_cache_headers(response.header());
    // No other site may show the pages in a frame (and have the user click their buttons).
    response.header().set_field("X-Frame-Options", "DENY");
    response.header().set_field("Content-Security-Policy", "frame-ancestors 'none'");
    return response.done();
}

bool is_head(const request_handle& request) {
    return request->header().method() == restinio::http_method_head();
}

}  // namespace

handling_status send_text(const request_handle& request, restinio::http_status_line_t status,
                          std::string_view content_type, std::string body) {
    if (is_head(request)) {
        auto response = request->create_response<restinio::user_controlled_output_t>(status);
        response.append_header(restinio::http_field::content_type, std::string(content_type));
        response.set_content_length(body.size());
        return finish(response);
    }
    auto response = request->create_response(std::move(status));
    response.append_header(restinio::http_field::content_type, std::string(content_type));
    response.set_body(std::move(body));
    return finish(response);
}

namespace {

// The answer's text, made before the response exists: once a response is created the request
// cannot be answered another way, and a value that JSON cannot hold (text that is no UTF-8)
// would otherwise leave the connection without any answer.
std::optional<std::string> json_text(const request_handle& request, const json_answer& answer) {
    try {
        return answer.body.dump();
    } catch (const nlohmann::json::type_error& error) {
        console_logger("routes")->error("{} {}: the answer cannot be written as JSON: {}",
                                        request->header().method().c_str(),
                                        request->header().path(), error.what());
        return std::nullopt;
    }
}

}  // namespace

restinio::query_string_params_t query_of(const request_handle& request) {
    try {
        return restinio::parse_query(request->header().query());
    } catch (const std::exception&) {
        throw http_error(restinio::status_bad_request(),
                         "The query string is not valid URL encoding");
    }
}

void set_no_cache_headers(restinio::http_header_fields_t& fields) {
    fields.remove_all_of(restinio::http_field::cache_control);
    fields.remove_all_of(restinio::http_field::pragma);
    fields.set_field(restinio::http_field::cache_control, "no-store, must-revalidate, max-age=0");
    fields.set_field(restinio::http_field::pragma, "no-cache");
}

handling_status send_json(const request_handle& request, const json_answer& answer) {
    if (auto text = json_text(request, answer)) {
        return send_text(request, answer.status, kJsonType, std::move(*text));
    }
    return send_failure(request, restinio::status_internal_server_error(),
                        kUnwritableAnswerMessage);
}

handling_status send_failure(const request_handle& request, restinio::http_status_line_t status,
                             std::string_view message) {
    if (is_hub_path(request->header().path())) {
        // The hub API's clients read its own Error object.
        std::string type(status.reason_phrase());
        std::transform(type.begin(), type.end(), type.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        json_answer answer{status,
                           {{"type", type},
                            {"code", static_cast<int>(status.status_code().raw_code())},
                            {"message", message}}};
        return send_json(request, answer);
    }
    json_answer answer{std::move(status), {{"success", false}, {"message", message}}};
    return send_json(request, answer);
}

bool is_hub_path(std::string_view path) {
    if (path.size() < 3 || path[0] != '/' || (path[1] != 'v' && path[1] != 'V') || path[2] != '2') {
        return false;
    }
    return path.size() == 3 || path[3] == '/';
}

handling_status send_file(const request_handle& request, const std::filesystem::path& file,
                          bool modified_now) {
    auto body = restinio::sendfile(file.string());
    const auto add_headers = [&](auto& response) {
        response.append_header(restinio::http_field::content_type, content_type_for(file));
        if (modified_now) {
            response.append_header(
                restinio::http_field::last_modified,
                restinio::make_date_field_value(std::chrono::system_clock::now()));
        }
    };
    if (is_head(request)) {
        auto response = request->create_response<restinio::user_controlled_output_t>();
        add_headers(response);
        response.set_content_length(body.size());
        return finish(response);
    }
    auto response = request->create_response();
    add_headers(response);
    response.set_body(std::move(body));
    return finish(response);
}

handling_status send_error(const request_handle& request, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const http_error& refused) {
        return send_failure(request, refused.status(), refused.what());
    } catch (const std::exception& failure) {
        console_logger("routes")->error("{} {}: {}", request->header().method().c_str(),
                                        request->header().path(), failure.what());
    } catch (...) {
        console_logger("routes")->error("{} {}: unknown error", request->header().method().c_str(),
                                        request->header().path());
    }
    return send_failure(request, restinio::status_internal_server_error(), "Internal server error");
}

namespace {

template <typename Json>
Json parse_body(const request_handle& request) {
    const std::string& body = request->body();
    if (body.size() > kMaxJsonBodySize) {
        throw http_error(restinio::status_payload_too_large(),
                         "Request body too large: at most " + std::to_string(kMaxJsonBodySize) +
                             " bytes of JSON");
    }
    try {
        return Json::parse(body);
    } catch (const nlohmann::json::parse_error&) {
        throw http_error(restinio::status_bad_request(), "Request body is not valid JSON");
    } catch (const nlohmann::json::out_of_range&) {
        // A number beyond the range of a double ("1e400") fails the parse this way.
        throw http_error(restinio::status_bad_request(), "Request body is not valid JSON");
    }
}

}  // namespace

nlohmann::json parse_json_body(const request_handle& request) {
    return parse_body<nlohmann::json>(request);
}

nlohmann::ordered_json parse_ordered_json_body(const request_handle& request) {
    return parse_body<nlohmann::ordered_json>(request);
}

std::string content_type_for(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> kTypes{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".ppm", "image/x-portable-pixmap"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    };
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = kTypes.find(extension);
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

}  // namespace app
