#pragma once
// The real anchorsim program, started by a test or a benchmark in a folder of its own (made when
// missing), and what it leaves there.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/types.h>

namespace anchorsim_e2e {

using namespace std::chrono_literals;

// The simulator's four anchors placed on the 6 m demo plan, as the demo places them: each faces
// the centre of the square (azimuth from the plan's x axis towards its y axis).
struct anchor_pose {
    const char* mac;
    double x, y, azimuth;
};
inline constexpr anchor_pose kDemoPlanAnchors[] = {
    {"02:F1:A7:91:01:02", 0, 0, 45},
    {"02:F1:A7:92:02:02", 6, 0, 135},
    {"02:F1:A7:93:03:02", 0, 6, 315},
    {"02:F1:A7:94:04:02", 6, 6, 225},
};

// The "/api/anchor" body that places `a` on the plan: at the floor, not tilted, limits +-90.
inline std::string anchor_request_body(const anchor_pose& a) {
    const nlohmann::json config = {
        {"x", a.x},       {"y", a.y},        {"z", 0},        {"azimuthAngle", a.azimuth},
        {"tiltAngle", 0}, {"angleMin", -90}, {"angleMax", 90}};
    return nlohmann::json{{"mac", a.mac}, {"config", config}}.dump();
}

class AnchorsimProcess {
  public:
    // Runs anchorsim with `args` in `folder` (its logs land there; standard output and error go
    // to "stdout.txt" and "stderr.txt"), with `environment` ("NAME=value") added to the test's.
    // Throws std::runtime_error when the program cannot be started.
    AnchorsimProcess(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {});
    // Kills the program if it still runs, and reaps it.
    ~AnchorsimProcess();
    AnchorsimProcess(const AnchorsimProcess&) = delete;
    AnchorsimProcess& operator=(const AnchorsimProcess&) = delete;

    void interrupt() const;
    // The exit status once the program ended normally within `limit`; none otherwise (still
    // running, or ended by a signal).
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 20s);

    std::string file(const std::string& name) const;
    std::vector<std::string> lines(const std::string& name) const;
    std::string out() const { return file("stdout.txt"); }
    std::string err() const { return file("stderr.txt"); }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::optional<int> wait_status_;
};

}  // namespace anchorsim_e2e
