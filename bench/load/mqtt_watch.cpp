#include "mqtt_watch.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "broker_process.hpp"

extern char** environ;

namespace load {

mqtt_watch::mqtt_watch() : broker_(std::make_unique<mqtt_e2e::broker_process>()) {
    file_ = broker_->folder() / "positions.txt";
}

mqtt_watch::~mqtt_watch() {
    if (subscriber_ > 0) stop_recording();
}

std::string mqtt_watch::url() const {
    return broker_->url();
}

void mqtt_watch::start_recording() {
    std::vector<std::string> words{
        "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker_->port()), "-t",
        "aoa/bench/positions/+",  "-F", "%U %p"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int failed = posix_spawn(&subscriber_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start mosquitto_sub");
    // Until it has subscribed, nothing would be recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

mqtt_figures mqtt_watch::stop_recording() {
    ::kill(subscriber_, SIGTERM);
    int status = 0;
    ::waitpid(subscriber_, &status, 0);
    subscriber_ = -1;
    mqtt_figures figures;
    std::ifstream in(file_);
    double first = 0, last = 0;
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        try {
            const double arrival_ms = std::stod(line.substr(0, space)) * 1000;
            const auto payload = nlohmann::json::parse(line.substr(space + 1));
            figures.added_ms.push_back(arrival_ms - payload["time"].get<double>());
            if (figures.messages++ == 0) first = arrival_ms;
            last = arrival_ms;
        } catch (const std::exception&) {
        }
    }
    figures.seconds = (last - first) / 1000;
    return figures;
}

}  // namespace load
