#pragma once
// The data folder of an installed server: its working folder, which holds everything it writes
// ("config.json", "anchor_config.txt", the logs, uploaded floor plans), apart from the read-only
// installed files (the user interface and the default floor plan).

#include <filesystem>

#include "app/configfile.hpp"

namespace app {

// Where an installation keeps its read-only files, relative to the program's folder.
inline constexpr const char* INSTALLED_SHARE_FOLDER = "../share/aoa-positioning";

// The installed read-only files of the program `program` (an absolute path), when they are there
// (a "public/index.html" in them); otherwise nothing, as for a program run from the build tree.
std::optional<std::filesystem::path> installed_share_folder(const std::filesystem::path& program);

// Creates `data_dir` and its "floor_plans" folder when missing, copies the default floor plan of
// `share_dir` into it when it has none (so that uploads have a writable place) and makes
// `data_dir` the working directory. Returns the folders start-up takes: the user interface of
// `share_dir`, the floor plans of `data_dir`. Throws std::runtime_error naming the folder when it
// cannot be made or entered; a default plan that cannot be copied is left to start-up to report.
start_folders prepare_data_folder(const std::filesystem::path& data_dir,
                                  const std::filesystem::path& share_dir);

}  // namespace app
