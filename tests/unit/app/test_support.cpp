#include "test_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <Magick++.h>
#include <gtest/gtest.h>

#include "app/floor_plan_image.hpp"
#include "app/logging.hpp"

namespace app_test {
namespace {

// Image support exactly as the server sets it up.
class magick_environment final : public testing::Environment {
  public:
    void SetUp() override {
        Magick::InitializeMagick(nullptr);
        app::restrict_image_codecs();
    }
};

[[maybe_unused]] testing::Environment* const kMagick =
    testing::AddGlobalTestEnvironment(new magick_environment);

}  // namespace

working_folder::working_folder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

working_folder::~working_folder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void write_image(const std::filesystem::path& file, int width, int height,
                 const std::string& format) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    Magick::Image image(width, height, "RGB", Magick::CharPixel, pixels.data());
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.length()));
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

log_capture::log_capture(const std::string& logger_name, spdlog::level::level_enum level)
    : logger_(app::console_logger(logger_name, level)),
      sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_formatter(app::make_console_formatter());
    logger_->sinks().push_back(sink_);
}

log_capture::~log_capture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

int log_capture::count(const std::string& line) const {
    std::istringstream lines(out_.str());
    int found = 0;
    for (std::string current; std::getline(lines, current);) found += current == line ? 1 : 0;
    return found;
}

}  // namespace app_test
