#pragma once
// The counting behind the health figures ("/api/status", "/metrics"): a count, a rate over the
// last ten seconds, and the counts that every Anchor record keeps of its own reports. A stage
// bumps its own with a relaxed atomic add, so counting costs a report next to nothing and a reader
// never holds up the reading loop; the figures need no order between counters.

#include <array>
#include <atomic>
#include <cstdint>

namespace app::health {

// A count that only grows.
class counter {
  public:
    void add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t get() const noexcept { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> value_{0};
};

// Events per second over the last ten whole seconds: one bucket per second of wall time, reused
// ten seconds later. One thread notes events; any thread may read the rate.
class rate_window {
  public:
    static constexpr std::int64_t kSeconds = 10;

    void note(std::int64_t now_ms) noexcept;
    // Events of the ten whole seconds before the one `now_ms` falls in, divided by ten.
    double per_second(std::int64_t now_ms) const noexcept;

  private:
    struct bucket {
        std::atomic<std::int64_t> second{-1};
        std::atomic<std::uint32_t> count{0};
    };
    // The ten whole seconds and the current one.
    std::array<bucket, kSeconds + 1> buckets_;
};

// What the health figures know of one anchor. The reading loop writes, handlers read.
struct anchor_health {
    counter reports;       // reports attributed to the anchor
    counter parse_errors;  // lines of its channel that looked like reports and did not parse
    std::atomic<std::int64_t> last_report_ms{0};  // 0 before the first report
    std::atomic<bool> channel_failed{false};      // its serial channel failed at the last read
    rate_window rate;

    void note_report(std::int64_t now_ms) noexcept {
        reports.add();
        last_report_ms.store(now_ms, std::memory_order_relaxed);
        rate.note(now_ms);
    }
};

}  // namespace app::health
