#pragma once
// Helpers of the log-file tests: a temporary folder, file text, and a file whose writes fail once
// a byte budget is spent (as a full disk makes them).

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <buffered_log/log_file.hpp>

namespace log_test {

// The engine log: "[" then an entry and "," per call; the "," stays at the end of a full file.
inline const buffered_log::file_format kEngineFormat{
    .opening = {"["}, .closing = {}, .separator = ",", .separator_ends_file = true};
// The dump log: a full file is closed with "]" in place of its last ",", so it is a JSON array.
inline const buffered_log::file_format kDumpFormat{
    .opening = {"["}, .closing = {"]"}, .separator = ",", .separator_ends_file = false};

class temp_dir {
  public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "log_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A real file whose writes stop after `budget` bytes, part-way through a write if need be.
class failing_file final : public buffered_log::log_file {
  public:
    std::size_t budget = std::string::npos;

    bool open(const std::filesystem::path& path) override { return real_->open(path); }
    bool is_open() const override { return real_->is_open(); }
    std::size_t write(std::string_view bytes) override {
        const std::size_t take = std::min(bytes.size(), budget);
        const std::size_t done = real_->write(bytes.substr(0, take));
        if (budget != std::string::npos) budget -= done;
        return done;
    }
    void truncate(std::uint64_t size) override { real_->truncate(size); }
    void close() override { real_->close(); }

  private:
    std::unique_ptr<buffered_log::log_file> real_ = buffered_log::make_posix_log_file();
};

}  // namespace log_test
