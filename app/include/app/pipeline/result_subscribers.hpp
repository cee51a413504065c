#pragma once
// Where each new result list of the reading loop goes besides the coordinate buffer: consumers
// (MQTT, the tracker, history, ...) register at start-up and are called on the reading-loop
// thread right after the list enters the buffer. A subscriber must return at once: it copies the
// pointers it needs and hands them to its own thread through a bounded queue, so nothing on the
// reading path waits on a disk, a broker or a client.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/pipeline/calculation.hpp"

namespace app {

struct result_update {
    // The new result list, as it entered the coordinate buffer.
    std::shared_ptr<const position_list> list;
    // The records solved by the pass that made the list (usually the reporting tag's alone; every
    // record after a change of the anchors, their configurations or the mode). The other records
    // of `list` are reused from earlier passes.
    const std::vector<std::shared_ptr<const position_result>>* solved = nullptr;
    // The report that started the pass (its anchor, line and clamped values), and the means of
    // the reporting anchor's medians for its tag that went into the pass. Valid during the call.
    const report_debug* report = nullptr;
    double mean_h = 0;
    double mean_v = 0;
    // The reporting anchor's configuration in the floor-plan frame (null in cloud mode, where the
    // anchors stand in the building model's frame, and for an anchor without one). Valid during
    // the call.
    const configured_pose* anchor_pose = nullptr;
};

using result_subscriber = std::function<void(const result_update&)>;

class result_subscribers {
  public:
    // Registers `subscriber`; the returned id removes it again.
    std::uint64_t add(result_subscriber subscriber);
    // After it returns, `id`'s subscriber is not called any more (a call under way has ended).
    void remove(std::uint64_t id);
    bool empty() const;
    // Calls every subscriber in the order added. A subscriber that throws is reported on the
    // console and does not stop the others.
    void publish(const result_update& update) const;

  private:
    struct entry {
        std::uint64_t id;
        result_subscriber call;
    };
    mutable std::mutex mutex_;
    std::vector<entry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace app
