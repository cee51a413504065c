#pragma once
// For --mqtt runs: a Mosquitto broker of the run's own, and Mosquitto's subscriber recording the
// position messages with their arrival times, so the run can report how many reached an outside
// client and how long after the report each came.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mqtt_e2e {
class broker_process;
}

namespace load {

struct mqtt_figures {
    std::size_t messages = 0;
    double seconds = 0;            // first to last arrival
    std::vector<double> added_ms;  // arrival minus the position's "time", per message
};

class mqtt_watch {
  public:
    mqtt_watch();
    ~mqtt_watch();
    std::string url() const;
    // Starts recording aoa/bench/positions/+.
    void start_recording();
    mqtt_figures stop_recording();

  private:
    std::unique_ptr<mqtt_e2e::broker_process> broker_;
    std::filesystem::path file_;
    pid_t subscriber_ = -1;
};

}  // namespace load
