#pragma once
// The queue of cloud position reports: room for one entry, so a report that no consumer took yet
// is replaced by the newest one. One producer (the reading loop); consumers are the sender threads
// or the "/orvane/pos" websocket.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<position_report> entry_;
    bool closed_ = false;
};

}  // namespace app::orvane
