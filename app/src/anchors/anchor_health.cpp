#include "app/anchors/anchor_health.hpp"

namespace app::health {

void rate_window::note(std::int64_t now_ms) noexcept {
    const std::int64_t second = now_ms / 1000;
    bucket& slot = buckets_[static_cast<std::size_t>(second) % buckets_.size()];
    if (slot.second.load(std::memory_order_relaxed) != second) {
        slot.count.store(0, std::memory_order_relaxed);
        slot.second.store(second, std::memory_order_relaxed);
    }
    slot.count.fetch_add(1, std::memory_order_relaxed);
}

double rate_window::per_second(std::int64_t now_ms) const noexcept {
    const std::int64_t current = now_ms / 1000;
    std::uint64_t events = 0;
    for (const auto& slot : buckets_) {
        const std::int64_t second = slot.second.load(std::memory_order_relaxed);
        if (second >= current - kSeconds && second < current) {
            events += slot.count.load(std::memory_order_relaxed);
        }
    }
    return static_cast<double>(events) / static_cast<double>(kSeconds);
}

}  // namespace app::health
