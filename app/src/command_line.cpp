#include "app/command_line.hpp"

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace app {

const char* server_version() {
    return AOA_VERSION;
}

parsed_server_command_line parse_server_command_line(int argc, const char* const* argv,
                                                     const char* data_dir_variable,
                                                     std::ostream& out, std::ostream& err) {
    CLI::App cli(
        "The positioning web server: serves the user interface and the positioning API on "
        "127.0.0.1 (port 5000, or AOA_SERVER_PORT).",
        "server");
    std::string data_dir;
    bool version = false;
    cli.add_option("--data-dir", data_dir,
                   "working folder for config.json, anchor_config.txt, the logs and the floor "
                   "plans (created when missing); the user interface then comes from the "
                   "installation. Default: AOA_DATA_DIR, else the current folder with today's "
                   "folder search")
        ->type_name("DIR");
    cli.add_flag("--version", version, "print the version and exit");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << cli.help();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& failure) {
        err << cli.help() << "server: error: " << failure.what() << '\n';
        return {std::nullopt, 2};
    }
    if (version) {
        out << "server " << server_version() << '\n';
        return {std::nullopt, 0};
    }

    server_settings settings;
    if (!data_dir.empty()) {
        settings.data_dir = data_dir;
    } else if (data_dir_variable != nullptr && *data_dir_variable != '\0') {
        settings.data_dir = data_dir_variable;
    }
    return {std::move(settings), 0};
}

}  // namespace app
