#include "app/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <thread_safety/mutex.hpp>

#include "app/logging.hpp"
#include "app/server_stop.hpp"

namespace app {
namespace {

// Process-wide on purpose: a restart replaces the whole process image (execv). The command line is
// remembered before any object of the server exists, and the restart runs on a detached thread
// that no server object outlives.
thread_safety::mutex& command_line_mutex() {
    static thread_safety::mutex mutex;
    return mutex;
}

std::vector<std::string>& command_line() REQUIRES(command_line_mutex()) {
    static std::vector<std::string> arguments;
    return arguments;
}

std::atomic<bool> restart_pending{false};

thread_safety::mutex preparations_mutex;

std::vector<std::function<void()>>& preparations() REQUIRES(preparations_mutex) {
    static std::vector<std::function<void()>> steps;
    return steps;
}

// Open descriptors would otherwise pass into the fresh start: above all the listening socket,
// which would keep the port from being bound again.
void mark_all_close_on_exec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        ::closedir(folder);
    }
}

void restart_now() {
    auto routes = console_logger("routes");
    std::vector<std::string> arguments;
    {
        thread_safety::mutex_lock lock(command_line_mutex());
        arguments = command_line();
    }
    if (arguments.empty()) arguments.emplace_back("server");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    routes->info("Restarting the server");
    std::vector<std::function<void()>> steps;
    {
        thread_safety::mutex_lock lock(preparations_mutex);
        steps = preparations();
    }
    for (const auto& step : steps) {
        try {
            step();
        } catch (const std::exception& error) {
            routes->error("Restart preparation failed: {}", error.what());
        }
    }
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    mark_all_close_on_exec();
    ::execv("/proc/self/exe", argv.data());
    routes->error("Restart failed: {}", std::strerror(errno));
    cancel_server_stop();
    restart_pending = false;
}

}  // namespace

void remember_command_line(int argc, char** argv) {
    thread_safety::mutex_lock lock(command_line_mutex());
    command_line().assign(argv, argv + argc);
}

void add_restart_preparation(std::function<void()> prepare) {
    thread_safety::mutex_lock lock(preparations_mutex);
    preparations().push_back(std::move(prepare));
}

void schedule_restart(std::chrono::milliseconds delay) {
    if (restart_pending.exchange(true)) return;
    std::thread([delay] {
        std::this_thread::sleep_for(delay);
        restart_now();
    }).detach();
}

}  // namespace app
