// GET and POST "/api/tags/names": the display names of the tags, kept in "tag_names.json" next to
// "config.json". A POST {"tag": "<id>", "name": "<text>"} sets one name ("" removes it) and
// answers the whole list; it runs on the link worker, so file writes never overlap.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/logging.hpp"
#include "app/routes/routes.hpp"
#include "app/tag_names/tag_names.hpp"

namespace app {
namespace {

json_answer names_answer(const tag_names& names) {
    return {restinio::status_ok(), {{"success", true}, {"names", names.names()}}};
}

}  // namespace

void register_tag_names_routes(web_application& web) {
    const auto folder = std::filesystem::path(web.config().config_file_name).parent_path();
    const auto names = std::make_shared<tag_names>(folder / TAG_NAMES_FILE);
    if (!names->load_problem().empty()) console_logger("routes")->warn("{}", names->load_problem());

    web.router().http_get("/api/tags/names", [&web, names](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [names] { return names_answer(*names); });
    });

    web.router().http_post("/api/tags/names", [&web, names](request_handle request, route_params) {
        const auto body = parse_json_body(request);
        if (!body.is_object() || !body.contains("tag") || !body["tag"].is_string() ||
            !body.contains("name") || !body["name"].is_string()) {
            throw http_error(restinio::status_bad_request(),
                             "expected {\"tag\": \"<tag id>\", \"name\": \"<display name>\"}");
        }
        auto tag = body["tag"].get<std::string>();
        auto name = body["name"].get<std::string>();
        return post_to_link_worker(web.worker(), request, [names, tag, name] {
            try {
                names->set(tag, name);
            } catch (const std::invalid_argument& error) {
                return json_answer{restinio::status_bad_request(),
                                   {{"success", false}, {"message", error.what()}}};
            } catch (const std::system_error& error) {
                console_logger("routes")->error("/api/tags/names {}", error.what());
                auto answer = names_answer(*names);
                answer.body["success"] = false;
                answer.body["message"] =
                    "Not saved: tag_names.json could not be written; the name holds only until "
                    "the server restarts";
                return answer;
            }
            return names_answer(*names);
        });
    });
}

}  // namespace app
