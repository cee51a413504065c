#pragma once
// Helpers of the app unit tests: temporary working folders laid out like a server installation,
// generated images, and a capture of a console logger's lines.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <test_support/temp_dir.hpp>

namespace app_test {

using temp_folder = test_support::TempDir;

// The process's working folder changed for the lifetime of the object.
class working_folder {
  public:
    explicit working_folder(const std::filesystem::path& folder);
    ~working_folder();

  private:
    std::filesystem::path previous_;
};

// Writes a width x height image in the decoder's format `format` ("PNG", "JPEG", "GIF", "PPM",
// "PGM", ...) to `file`.
void write_image(const std::filesystem::path& file, int width, int height,
                 const std::string& format);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// Collects the console lines ("LEVEL:name:message") of one logger while it lives.
class log_capture {
  public:
    // The logger is created at `level` if it does not exist yet.
    explicit log_capture(const std::string& logger_name,
                         spdlog::level::level_enum level = spdlog::level::debug);
    ~log_capture();
    std::string text() const { return out_.str(); }
    // How often `line` occurs as a whole line.
    int count(const std::string& line) const;
    bool contains(const std::string& line) const { return count(line) > 0; }

  private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace app_test
