#include "upload_support.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <Magick++.h>
#include <gtest/gtest.h>

namespace floor_plan_test {
namespace {

namespace fs = std::filesystem;

class magick_environment final : public testing::Environment {
  public:
    void SetUp() override { Magick::InitializeMagick(nullptr); }
};

[[maybe_unused]] testing::Environment* const kMagick =
    testing::AddGlobalTestEnvironment(new magick_environment);

}  // namespace

std::string image_bytes(int width, int height, const std::string& format) {
    // A gradient, so that encoders have something to keep.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 13);
    Magick::Image image(width, height, "RGB", Magick::CharPixel, pixels.data());
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

image_facts identify(const std::string& bytes) {
    Magick::Blob blob(bytes.data(), bytes.size());
    Magick::Image image;
    image.read(blob);
    return {image.columns(), image.rows(), image.magick()};
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string multipart_body(const std::vector<form_part>& parts) {
    std::string body;
    for (const auto& part : parts) {
        body += std::string("--") + kBoundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.filename) body += "; filename=\"" + *part.filename + "\"";
        body += "\r\n";
        if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
        body += "\r\n" + part.body + "\r\n";
    }
    body += std::string("--") + kBoundary + "--\r\n";
    return body;
}

e2e::http_response upload(const e2e::server_process& server, const std::vector<form_part>& parts) {
    return server.send({"PUT",
                        "/api/floorplan",
                        multipart_body(parts),
                        {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary}});
}

e2e::http_response upload_image(const e2e::server_process& server, const std::string& bytes) {
    form_part part;
    part.body = bytes;
    return upload(server, {part});
}

std::string config_json(const std::string& floor_plan, double size_x, double size_y) {
    auto config = e2e::serial_link_config();
    config["current_floor_plan"] = floor_plan;
    config["floor_plan_size_x"] = size_x;
    config["floor_plan_size_y"] = size_y;
    return config.dump();
}

disk_state disk_state_of(const e2e::server_process& server) {
    disk_state state;
    state.config = read_file(server.folder() / "config.json");
    for (const auto& entry : fs::directory_iterator(server.folder() / "floor_plans")) {
        state.floor_plans[entry.path().filename().string()] = read_file(entry.path());
    }
    return state;
}

nlohmann::json config_of(const e2e::server_process& server) {
    return nlohmann::json::parse(read_file(server.folder() / "config.json"));
}

server_fixture::server_fixture(double size_x, double size_y,
                               std::optional<std::string> floor_plan_bytes,
                               std::map<std::string, std::string> extra_environment)
    : temporary_(scratch_.path() / "tmp") {
    fs::create_directories(temporary_);
    std::string floor_plan = "floor_plans/floor_plan_demo_6x6.png";
    if (floor_plan_bytes) {
        floor_plan = (scratch_.path() / "start_plan.png").string();
        write_file(floor_plan, *floor_plan_bytes);
    }
    e2e::server_options options;
    options.config_json = config_json(floor_plan, size_x, size_y);
    options.environment = {{"TMPDIR", temporary_.string()},
                           {"AOA_SERIAL_PORTS", (scratch_.path() / "no-such-port-*").string()}};
    for (auto& [name, value] : extra_environment) options.environment[name] = value;
    server_ = std::make_unique<e2e::server_process>(std::move(options));
}

bool server_fixture::temporary_is_empty() const {
    return fs::is_empty(temporary_);
}

}  // namespace floor_plan_test
