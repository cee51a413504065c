#include "install_support.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace install_test {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

temp_tree::temp_tree() {
    std::string pattern = (fs::temp_directory_path() / "aoa-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_tree::~temp_tree() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

run_result run(const fs::path& program, const std::vector<std::string>& arguments) {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string program_text = program.string();
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{program_text.data()};
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::dup2(pipe_ends[1], 1) < 0 || ::dup2(pipe_ends[1], 2) < 0) ::_exit(127);
        ::execv(program_text.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    run_result result;
    std::array<char, 4096> buffer{};
    ssize_t count = 0;
    while ((count = ::read(pipe_ends[0], buffer.data(), buffer.size())) != 0) {
        if (count > 0)
            result.output.append(buffer.data(), static_cast<std::size_t>(count));
        else if (errno != EINTR)
            break;
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void install_build(const fs::path& prefix) {
    const std::string lock_file = (fs::path(AOA_BUILD_DIR) / "install_e2e_test.lock").string();
    const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        throw std::runtime_error("cannot lock " + lock_file);
    }
    const run_result result =
        run(CMAKE_PROGRAM, {"--install", AOA_BUILD_DIR, "--prefix", prefix.string()});
    ::close(lock);
    if (result.exit_status != 0) {
        throw std::runtime_error("cmake --install failed:\n" + result.output);
    }
}

std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        std::string state;
        if (entry.is_regular_file() && !entry.is_symlink()) {
            state = std::to_string(entry.file_size()) + " " +
                    std::to_string(entry.last_write_time().time_since_epoch().count());
        }
        tree[name] = state;
    }
    return tree;
}

}  // namespace install_test
