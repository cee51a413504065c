#include "fuzz_support/server_folder.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

#include <Magick++.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "app/floor_plan_image.hpp"
#include "app/logging.hpp"

namespace fuzz_support {
namespace {

namespace fs = std::filesystem;

// The loggers of the server's modules; created here, so their lines go nowhere.
constexpr const char* kLoggers[] = {"config", "routes", "Anchors", "Orvane", "root"};

const std::set<std::string> kLayout{"public", "public/index.html", "floor_plans",
                                    "floor_plans/floor_plan_demo_6x6.png", "tmp"};

void write_png(const fs::path& file, int side) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    Magick::Image image(side, side, "RGB", Magick::CharPixel, pixels.data());
    image.magick("PNG");
    Magick::Blob blob;
    image.write(&blob);
    write_bytes(file, std::string_view(static_cast<const char*>(blob.data()), blob.length()));
}

std::mutex folders_mutex;
std::vector<fs::path> folders_to_remove;

void remove_folders_at_exit() {
    std::lock_guard lock(folders_mutex);
    for (const auto& folder : folders_to_remove) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace

void init_server_environment() {
    Magick::InitializeMagick(nullptr);
    app::restrict_image_codecs();
    const auto null_sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    for (const char* name : kLoggers) {
        // Debug level everywhere: every message is still formatted from the fuzzed input.
        auto logger = app::console_logger(name, spdlog::level::debug);
        logger->set_level(spdlog::level::debug);
        logger->sinks() = {null_sink};
    }
    std::cout.setstate(std::ios::badbit);
}

server_folder::server_folder(int plan_side) {
    // A memory file system where there is one: the server syncs every file it writes, and a sync
    // to disk would cost more than the run itself.
    std::error_code no_shm;
    const bool in_memory = ::access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", no_shm);
    std::string pattern = std::string(in_memory ? "/dev/shm" : "/tmp") + "/aoa-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
    fs::create_directories(path_ / "public");
    fs::create_directories(path_ / "floor_plans");
    fs::create_directories(path_ / "tmp");
    write_bytes(path_ / "public" / "index.html", "<html></html>");
    write_png(default_floor_plan(), plan_side);
    ::setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
    ::setenv("AOA_SERIAL_PORTS", (path_ / "no-such-port-*").c_str(), 1);
    std::lock_guard lock(folders_mutex);
    if (folders_to_remove.empty()) std::atexit(remove_folders_at_exit);
    folders_to_remove.push_back(path_);
}

server_folder::~server_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    std::lock_guard lock(folders_mutex);
    std::erase(folders_to_remove, path_);
}

server_folder::working_folder::working_folder(const fs::path& folder)
    : previous_(fs::current_path()) {
    fs::current_path(folder);
}

server_folder::working_folder::~working_folder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

fs::path server_folder::default_floor_plan() const {
    return floor_plans() / app::DEFAULT_FLOOR_PLAN;
}

app::appconfig server_folder::record(double size_x, double size_y) const {
    app::appconfig record;
    const auto plan = app::decode_image(default_floor_plan());
    record.floorplan_image_size = {static_cast<int>(plan.width), static_cast<int>(plan.height)};
    record.floor_plan_size_x = size_x;
    record.floor_plan_size_y = size_y;
    record.floor_plans = floor_plans().string();
    record.config_file_name = config_file().string();
    record.current_floor_plan = default_floor_plan().string();
    record.config = app::get_default_config();
    record.config["current_floor_plan"] = record.current_floor_plan;
    record.config["floor_plan_size_x"] = size_x;
    record.config["floor_plan_size_y"] = size_y;
    record.static_folder = (path_ / "public").string();
    return record;
}

void server_folder::check_contents(const std::set<std::string>& allowed) const {
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        const std::string relative = entry.path().lexically_relative(path_).generic_string();
        if (kLayout.count(relative) != 0 || allowed.count(relative) != 0) continue;
        std::fprintf(stderr, "unexpected file in the server folder: %s\n", relative.c_str());
        std::abort();
    }
}

void server_folder::remove(const std::string& relative) const {
    std::error_code ignored;
    fs::remove_all(path_ / relative, ignored);
}

void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz_support
