#pragma once
// The server's surroundings for the fuzz targets: a private folder laid out like an installation
// (user interface, floor plans, "config.json"), made the working folder and the temporary folder of
// the process, so that whatever a target runs can only write there. Also: image support as the
// server sets it up, console logs swallowed (formatted, never printed), and a check that a folder
// holds nothing but the expected files.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/configfile.hpp"

namespace fuzz_support {

// Initialises the image library as the server's main does (restricted coders, resource limits),
// sends every console logger's lines to a null sink and mutes standard output. Call once, from
// LLVMFuzzerInitialize.
void init_server_environment();

class server_folder {
  public:
    // A new folder under /dev/shm (or /tmp where there is none) with "public/index.html",
    // "floor_plans/floor_plan_demo_6x6.png" (a `plan_side` x `plan_side` PNG) and "tmp/". TMPDIR
    // points to its "tmp/" and AOA_SERIAL_PORTS to a glob that matches nothing. The folder goes
    // at destruction or, when the object is never destroyed, at the process's exit.
    explicit server_folder(int plan_side = 60);
    ~server_folder();
    server_folder(const server_folder&) = delete;
    server_folder& operator=(const server_folder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // The folder as the working folder while the returned object lives. One run of a target
    // enters it, so that the fuzzer's own relative paths (corpus, artifacts) keep their meaning
    // between runs.
    class working_folder {
      public:
        explicit working_folder(const std::filesystem::path& folder);
        ~working_folder();
        working_folder(const working_folder&) = delete;
        working_folder& operator=(const working_folder&) = delete;

      private:
        std::filesystem::path previous_;
    };
    working_folder enter() const { return working_folder(path_); }
    std::filesystem::path floor_plans() const { return path_ / "floor_plans"; }
    std::filesystem::path default_floor_plan() const;
    std::filesystem::path config_file() const { return path_ / "config.json"; }

    // A configuration record for the default floor plan at `size_x` x `size_y` metres, its
    // "config.json" at config_file() (the file itself is not written).
    app::appconfig record(double size_x, double size_y) const;

    // Aborts when the folder holds a file or folder whose path (relative, "/"-separated) is not in
    // `allowed` or the fixed layout, or when "tmp/" is not empty.
    void check_contents(const std::set<std::string>& allowed) const;

    // Removes `relative` (a file or a folder) if it exists.
    void remove(const std::string& relative) const;

  private:
    std::filesystem::path path_;
};

// Writes `bytes` to `file`, replacing it.
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

// Ends the process with a message on the fuzzer's output when `condition` is false.
void check(bool condition, const char* what);

}  // namespace fuzz_support
