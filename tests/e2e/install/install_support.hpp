#pragma once
// Installations of this build for the tests: `cmake --install` into a temporary prefix, and the
// helpers to run a program and to see what a folder holds.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace install_test {

// The whole content of a file ("" when it cannot be read).
std::string read_text(const std::filesystem::path& file);

// A temporary folder removed with everything in it at destruction.
class temp_tree {
  public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct run_result {
    int exit_status = -1;  // 0..255, or 128 + signal
    std::string output;    // standard output and error together
};

// Runs `program` with `arguments` and waits for it to end.
run_result run(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Installs this build under `prefix` (one installation at a time: the build folder keeps a
// manifest of the last one). Throws std::runtime_error with cmake's output when it fails.
void install_build(const std::filesystem::path& prefix);

// Every entry below `folder` (relative path -> size and modification time as text; folders
// without a size), to compare what a run added or changed.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder);

}  // namespace install_test
