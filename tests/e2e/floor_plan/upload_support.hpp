#pragma once
// Helpers of the floor-plan tests: a scratch folder, a server started with a given floor plan and
// size, generated images, multipart bodies, and a snapshot of what the server keeps on disk.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <test_support/temp_dir.hpp>

#include "server_process.hpp"

namespace floor_plan_test {

using scratch_folder = test_support::TempDir;

// An image of width x height pixels encoded as `format` ("PNG", "JPEG", "TIFF", "BMP", "GIF",
// "PPM").
std::string image_bytes(int width, int height, const std::string& format);

// Width, height and format name of an encoded image, as the image library reads it.
struct image_facts {
    std::size_t width = 0;
    std::size_t height = 0;
    std::string format;
};
image_facts identify(const std::string& bytes);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// One part of a multipart form; a part without `filename` is a plain field.
struct form_part {
    std::string name = "file";
    std::optional<std::string> filename = "plan.png";
    std::string content_type = "image/png";
    std::string body;
};

inline constexpr const char* kBoundary = "aoa-test-boundary-7MA4YWxkTrZu0gW";

std::string multipart_body(const std::vector<form_part>& parts);

// PUT "/api/floorplan" with the parts as a multipart form.
e2e::http_response upload(const e2e::server_process& server, const std::vector<form_part>& parts);
// PUT "/api/floorplan" with one image file.
e2e::http_response upload_image(const e2e::server_process& server, const std::string& bytes);

// A "config.json" with every key the server reads, the given floor plan and size.
std::string config_json(const std::string& floor_plan, double size_x, double size_y);

// What an upload may change: "config.json" and every file of the floor-plan folder.
struct disk_state {
    std::string config;
    std::map<std::string, std::string> floor_plans;  // file name -> content
    bool operator==(const disk_state&) const = default;
};
disk_state disk_state_of(const e2e::server_process& server);

nlohmann::json config_of(const e2e::server_process& server);

// A server in its own folder whose temporary files go to `temporary()`, with no serial ports to
// probe, showing `floor_plan` (a path; default: the demo plan of 600 x 600 pixels) as size_x by
// size_y metres.
class server_fixture {
  public:
    explicit server_fixture(double size_x = 6.0, double size_y = 6.0,
                            std::optional<std::string> floor_plan_bytes = std::nullopt,
                            std::map<std::string, std::string> extra_environment = {});
    e2e::server_process& server() { return *server_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    bool temporary_is_empty() const;

  private:
    scratch_folder scratch_;
    std::filesystem::path temporary_;
    std::unique_ptr<e2e::server_process> server_;
};

}  // namespace floor_plan_test
