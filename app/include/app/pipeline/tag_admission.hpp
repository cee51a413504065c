#pragma once
// Which tags' reports this server solves. The reading loop asks right after a report is parsed,
// before the tag is noted or buffered: a report of a tag that is not admitted is dropped there
// and counted. Without a gate every tag is admitted. A server that shares its site's tags with
// others (cluster partitions) installs one at start-up.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace app {

class tag_gate {
  public:
    virtual ~tag_gate() = default;
    // Any thread; cheap: asked once per report.
    virtual bool admits(std::string_view tag) const = 0;
};

class tag_admission {
  public:
    // `gate` (null: every tag) must outlive the reading loop.
    void set_gate(const tag_gate* gate) { gate_.store(gate, std::memory_order_release); }

    bool admits(std::string_view tag) {
        const tag_gate* gate = gate_.load(std::memory_order_acquire);
        if (gate == nullptr || gate->admits(tag)) return true;
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Reports dropped because their tag was not admitted.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::atomic<const tag_gate*> gate_{nullptr};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace app
