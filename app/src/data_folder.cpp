#include "app/data_folder.hpp"

#include <stdexcept>
#include <system_error>

#include "app/logging.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

const std::shared_ptr<spdlog::logger>& data_folder_log() {
    static const auto logger = console_logger("config", spdlog::level::debug);
    return logger;
}

void create_data_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        throw std::runtime_error("Unable to create the data folder '" + folder.string() +
                                 "': " + (error ? error.message() : "not a folder"));
    }
}

}  // namespace

std::optional<fs::path> installed_share_folder(const fs::path& program) {
    const fs::path share = (program.parent_path() / INSTALLED_SHARE_FOLDER).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(share / "public" / "index.html", error)) return std::nullopt;
    return share;
}

start_folders prepare_data_folder(const fs::path& data_dir, const fs::path& share_dir) {
    const fs::path folder = fs::absolute(data_dir).lexically_normal();
    const fs::path floor_plans = folder / "floor_plans";
    create_data_folder(folder);
    create_data_folder(floor_plans);

    const fs::path plan = floor_plans / DEFAULT_FLOOR_PLAN;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(plan, error))) {
        const fs::path installed = share_dir / "floor_plans" / DEFAULT_FLOOR_PLAN;
        fs::copy_file(installed, plan, error);
        if (error) {
            data_folder_log()->error("Unable to copy the default floor plan '{}' to '{}': {}",
                                     installed.string(), plan.string(), error.message());
        } else {
            // The installed copy may be read-only; the data folder's belongs to the server.
            fs::permissions(plan, fs::perms::owner_write, fs::perm_options::add, error);
            data_folder_log()->info("Copied the default floor plan to '{}'", plan.string());
        }
    }

    fs::current_path(folder, error);
    if (error) {
        throw std::runtime_error("Unable to enter the data folder '" + folder.string() +
                                 "': " + error.message());
    }
    data_folder_log()->info("Data folder '{}'", folder.string());
    return {(share_dir / "public").lexically_normal().string(), floor_plans.string()};
}

}  // namespace app
