// Feeds arbitrary bytes to PUT "/api/floorplan" through the server's router and upload handler:
// the multipart parsing, the saving of the first file, the complete decode under the image
// limits, the re-encoding into the floor-plan folder and the record's update.
//
// Input: when the first byte is odd, the text up to the first line feed is the Content-Type value
// (so the boundary is fuzzed too) and the rest is the body; otherwise the body follows the first
// byte and the Content-Type names the boundary "fuzzboundary". Every request must be answered with
// a JSON object; an accepted upload leaves a decodable "uploaded_floorplan.<FORMAT>" that the
// record and "config.json" name, and the temporary folder is gone.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/configfile.hpp"
#include "app/floor_plan_image.hpp"
#include "app/http/http_response.hpp"
#include "app/routes/routes.hpp"
#include "app/web_application.hpp"
#include "fuzz_support/fake_request.hpp"
#include "fuzz_support/server_folder.hpp"

namespace {

using fuzz_support::check;
using nlohmann::ordered_json;

constexpr std::size_t kMaxContentTypeSize = 256;
constexpr const char* kFixedContentType = "multipart/form-data; boundary=fuzzboundary";
constexpr const char* kFormats[] = {"PNG", "JPEG", "TIFF", "BMP", "GIF", "PPM"};

// Built once: registering the route compiles its pattern, which would dominate each run.
struct environment {
    fuzz_support::server_folder folder;
    const app::appconfig baseline = folder.record(6.0, 6.0);
    app::web_application web{baseline, app::DEFAULT_SERVER_PORT, "fuzz-key"};
    app::request_dispatcher dispatcher;

    environment() {
        app::register_floor_plan_upload_routes(web);
        dispatcher = [this](app::request_handle request) {
            try {
                return web.router()(request);
            } catch (...) {
                return app::send_error(request, std::current_exception());
            }
        };
    }
};

environment* env = nullptr;
fuzz_support::server_folder* folder = nullptr;

std::set<std::string> allowed_files() {
    std::set<std::string> files{"config.json"};
    for (const char* format : kFormats) {
        files.insert(std::string("floor_plans/uploaded_floorplan.") + format);
    }
    return files;
}

void remove_uploads() {
    folder->remove("config.json");
    for (const char* format : kFormats) {
        folder->remove(std::string("floor_plans/uploaded_floorplan.") + format);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::init_server_environment();
    env = new environment();
    folder = &env->folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto inside = env->folder.enter();
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string content_type = kFixedContentType;
    std::string body(input);
    if ((data[0] & 1u) != 0) {
        const auto end = input.find('\n');
        if (end == std::string_view::npos || end > kMaxContentTypeSize) return 0;
        content_type = std::string(input.substr(0, end));
        body = std::string(input.substr(end + 1));
    }
    // A header value with a line break cannot arrive through the HTTP parser.
    if (content_type.find_first_of("\r\n") != std::string::npos) return -1;

    remove_uploads();
    env->web.config() = env->baseline;
    const auto response =
        fuzz_support::dispatch(env->dispatcher, restinio::http_method_put(), "/api/floorplan",
                               std::move(body), {{"Content-Type", content_type}});
    check(response.has_value(), "the upload was not answered");
    check(response->status == 200, "the upload answered with a status other than 200");
    const auto answer = ordered_json::parse(response->body, nullptr, false);
    check(answer.is_object() && answer.contains("success"), "an answer without \"success\"");

    const app::appconfig& record = env->web.config();
    if (answer["success"] == true) {
        const auto stored = app::decode_image(record.current_floor_plan);
        check(static_cast<int>(stored.width) == record.floorplan_image_size.first &&
                  static_cast<int>(stored.height) == record.floorplan_image_size.second,
              "the stored floor plan does not have the size the record holds");
        check(record.config["current_floor_plan"] == record.current_floor_plan,
              "the configuration does not name the stored floor plan");
        check(answer["image_size"][0] == stored.width && answer["image_size"][1] == stored.height,
              "the answer's image size is not the stored image's");
        // The next start must take the new floor plan (a size taken from an odd pixel count may
        // be derived once more there, so the size is not compared).
        const auto loaded = app::load_config(false);
        check(loaded.has_value() && loaded->current_floor_plan == record.current_floor_plan,
              "the next start does not load the uploaded floor plan");
    } else {
        check(record.current_floor_plan == folder->default_floor_plan().string(),
              "a refused upload changed the floor plan");
    }
    folder->check_contents(allowed_files());
    return 0;
}
