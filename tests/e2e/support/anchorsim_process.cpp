#include "anchorsim_process.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <test_support/socat_pair.hpp>

extern char** environ;

namespace anchorsim_e2e {

AnchorsimProcess::AnchorsimProcess(const std::filesystem::path& folder,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment)
    : folder_(folder) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv_text = {ANCHORSIM_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string out = (folder / "stdout.txt").string();
    const std::string err = (folder / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int failed =
        posix_spawn(&pid_, ANCHORSIM_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + std::string(ANCHORSIM_PROGRAM));
    }
}

AnchorsimProcess::~AnchorsimProcess() {
    if (pid_ < 0 || wait_status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void AnchorsimProcess::interrupt() const {
    if (pid_ > 0 && !wait_status_) ::kill(pid_, SIGINT);
}

std::optional<int> AnchorsimProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (!wait_status_) {
        test_support::wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                wait_status_ = status;
                return true;
            },
            limit);
    }
    if (!wait_status_ || !WIFEXITED(*wait_status_)) return std::nullopt;
    return WEXITSTATUS(*wait_status_);
}

std::string AnchorsimProcess::file(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> AnchorsimProcess::lines(const std::string& name) const {
    std::istringstream in(file(name));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace anchorsim_e2e
