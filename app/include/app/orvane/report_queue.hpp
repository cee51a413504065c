#pragma once
// The queue of cloud position reports: room for one entry, so a report that no consumer took yet
// is replaced by the newest one. One producer (the reading loop); consumers are the sender threads
// or the "/orvane/pos" websocket.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

namespace app::orvane {

// One report: where it goes and what it says ("device", "latitude", "longitude", "floorIndex",
// "buildingId", in this order).
struct position_report {
    std::string url;
    nlohmann::ordered_json body;
};

class report_queue {
  public:
    // Replaces a waiting report; never waits.
    void put(position_report report);
    // The waiting report, waiting at most `timeout` for one; nothing on time-out or once closed.
    std::optional<position_report> pop_for(std::chrono::milliseconds timeout);
    void clear();
    // Wakes every waiting consumer; later pops return nothing at once.
    void close();

  private:
    thread_safety::mutex mutex_;
    thread_safety::condition_variable ready_;
    std::optional<position_report> entry_ GUARDED_BY(mutex_);
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace app::orvane
