#pragma once
// The server's command line: the data folder of an installed server, --help and --version.
// Without options the server runs in the working directory it was started in.

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace app {

inline constexpr const char* DATA_DIR_VARIABLE = "AOA_DATA_DIR";

struct server_settings {
    // The working folder for "config.json", "anchor_config.txt", the logs and the floor plans:
    // --data-dir, else AOA_DATA_DIR when set and not empty. Unset: the current folder, as started.
    std::optional<std::filesystem::path> data_dir;
};

struct parsed_server_command_line {
    std::optional<server_settings> settings;  // nothing: exit with `exit_status` at once
    int exit_status = 0;
};

// The version of the build, for example "0.1.0".
const char* server_version();

// Parses argv; `data_dir_variable` is the value of AOA_DATA_DIR (null when unset). Help and the
// version go to `out` (exit status 0), usage errors to `err` (exit status 2).
parsed_server_command_line parse_server_command_line(int argc, const char* const* argv,
                                                     const char* data_dir_variable,
                                                     std::ostream& out, std::ostream& err);

}  // namespace app
