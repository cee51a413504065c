// GET "/api/ui": the mode in use and the cloud base URLs, so the browser can show the mode at all
// times and warn before a switch to a cloud that is not set up. POST "/api/cloud_urls" stores the
// two URLs in "config.json"; the cloud module reads them at start-up, so they take effect after a
// restart. Both run on the link worker, where the configuration record is changed.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "app/configfile.hpp"
#include "app/mode_flags.hpp"
#include "app/routes/routes.hpp"
#include "app/unsaved_change.hpp"

namespace app {
namespace {

constexpr const char* kCloudUrlKeys[] = {"kivotra_url", "kivotra_service_url"};
constexpr std::size_t kMaxUrlLength = 2048;

std::string text_setting(const nlohmann::ordered_json& config, const char* key) {
    const auto found = config.find(key);
    return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Empty, or an http(s) URL without spaces or control characters. GET "/api/ui" shows the URLs to
// everyone who may read, so they carry no secrets: no user or password before the host, and no
// query or fragment, where tokens go (the cloud calls add their own paths and queries).
bool acceptable_url(std::string_view url) {
    if (url.empty()) return true;
    if (url.size() > kMaxUrlLength) return false;
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    if (url.find_first_of("?#") != std::string_view::npos) return false;
    const std::size_t host = url.find("://") + 3;
    const std::string_view authority = url.substr(host, url.find('/', host) - host);
    if (authority.find('@') != std::string_view::npos) return false;
    return !authority.empty();
}

json_answer ui_state(const mode_flags& flags, const appconfig& record) {
    nlohmann::ordered_json body{{"success", true}, {"ui", flags.use_orvane ? "orvane" : "local"}};
    for (const char* key : kCloudUrlKeys) body[key] = text_setting(record.config, key);
    return {restinio::status_ok(), std::move(body)};
}

}  // namespace

void register_ui_state_routes(web_application& web) {
    web.router().http_get("/api/ui", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request,
                                   [&web] { return ui_state(web.pipeline().flags, web.config()); });
    });

    web.router().http_post("/api/cloud_urls", [&web](request_handle request, route_params) {
        const auto body = parse_json_body(request);
        if (!body.is_object()) {
            throw http_error(
                restinio::status_bad_request(),
                "expected {\"kivotra_url\": \"...\", \"kivotra_service_url\": \"...\"}");
        }
        for (const auto& [key, value] : body.items()) {
            if (std::find(std::begin(kCloudUrlKeys), std::end(kCloudUrlKeys), key) ==
                std::end(kCloudUrlKeys)) {
                throw http_error(restinio::status_bad_request(),
                                 "unknown key \"" + key +
                                     "\": only \"kivotra_url\" and \"kivotra_service_url\"");
            }
        }
        nlohmann::ordered_json urls = nlohmann::ordered_json::object();
        for (const char* key : kCloudUrlKeys) {
            if (!body.contains(key)) continue;
            if (!body[key].is_string() || !acceptable_url(body[key].get<std::string>())) {
                throw http_error(
                    restinio::status_bad_request(),
                    std::string("\"") + key +
                        "\" must be empty or an http:// or https:// URL without a user, password, "
                        "query or fragment");
            }
            urls[key] = body[key];
        }
        return post_to_link_worker(web.worker(), request, [&web, urls] {
            bool saved = true;
            for (const auto& [key, value] : urls.items()) {
                saved = replace_configfile_element(web.config(), key, value) && saved;
            }
            auto answer = ui_state(web.pipeline().flags, web.config());
            answer.body["message"] = "Cloud URLs saved; they take effect after a restart";
            if (!saved) return not_saved(std::move(answer), kConfigNotSaved);
            return answer;
        });
    });
}

}  // namespace app
