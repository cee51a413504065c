// The positioning web server: loads the configuration, sets up the web application and the
// request-handling module, and serves HTTP and websockets on 127.0.0.1 until interrupted.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <Magick++.h>

#include "app/command_line.hpp"
#include "app/configfile.hpp"
#include "app/data_folder.hpp"
#include "app/floor_plan_image.hpp"
#include "app/http/websocket_routing.hpp"
#include "app/logging.hpp"
#include "app/restart.hpp"
#include "app/routes/routes.hpp"
#include "app/session_key.hpp"
#include "app/web_application.hpp"

namespace {

namespace fs = std::filesystem;

// The installation's read-only files next to this program, or the source tree's for a program
// run from the build tree.
fs::path share_folder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        if (auto installed = app::installed_share_folder(program)) return *installed;
    }
    return AOA_SOURCE_DIR;
}

// A restart starts in the data folder: it gets the folder by its absolute name.
void remember_data_dir_command_line(const char* program, const fs::path& data_dir) {
    std::vector<std::string> words{program, "--data-dir", data_dir.string()};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    app::remember_command_line(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

int main(int argc, char** argv) {
    app::remember_command_line(argc, argv);
    const auto command_line = app::parse_server_command_line(
        argc, argv, std::getenv(app::DATA_DIR_VARIABLE), std::cout, std::cerr);
    if (!command_line.settings) return command_line.exit_status;

    app::init_console_logging();
    Magick::InitializeMagick(argc > 0 ? argv[0] : nullptr);
    app::restrict_image_codecs();

    app::start_folders folders;
    if (const auto& data_dir = command_line.settings->data_dir) {
        try {
            const fs::path absolute = fs::absolute(*data_dir).lexically_normal();
            folders = app::prepare_data_folder(absolute, share_folder());
            remember_data_dir_command_line(argc > 0 ? argv[0] : "server", absolute);
        } catch (const std::exception& error) {
            app::console_logger("config", spdlog::level::debug)->critical("{}", error.what());
            return -1;
        }
    }

    auto config = app::load_config(folders);
    if (!config) return -1;

    int status = 1;
    try {
        app::web_application web(std::move(*config), app::server_port_from_environment(),
                                 app::session_key_from_environment());
        app::init_routes(web);
        // Browsers see the restart as the server going away (1001), not as a broken connection.
        app::add_restart_preparation([&web] {
            app::say_goodbye_to_websockets(web.io_context(), web.websockets(),
                                           std::chrono::seconds(1));
        });
        // Last, after every step that may still add records to it.
        app::add_restart_preparation([&web] { web.pipeline().dump_log.flush(); });
        status = web.run();
    } catch (const std::exception& error) {
        app::console_logger("root")->critical("Start-up failed: {}", error.what());
        status = 1;
    }
    spdlog::shutdown();
    return status;
}
