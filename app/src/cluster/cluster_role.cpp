#include "app/cluster/cluster_role.hpp"

#include <algorithm>

namespace app {

int tag_partition(std::string_view tag, int partitions) {
    if (partitions <= 1) return 0;
    // FNV-1a: fixed by its definition, unlike std::hash, so every server agrees.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : tag) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<int>(hash % static_cast<std::uint64_t>(partitions));
}

bool cluster_role::may_publish(std::string_view tag) const {
    const int partitions = partitions_.load(std::memory_order_acquire);
    if (partitions <= 1) return active();
    const auto bit = std::uint64_t{1} << tag_partition(tag, partitions);
    return (held_.load(std::memory_order_acquire) & bit) != 0;
}

void cluster_role::join(const std::string& name, int partitions, int max_partitions) {
    thread_safety::mutex_lock lock(mutex_);
    partitions = std::clamp(partitions, 1, kMaxPartitions);
    active_.store(false, std::memory_order_release);
    held_.store(0, std::memory_order_release);
    partitions_.store(partitions, std::memory_order_release);
    state_.enabled = true;
    state_.name = name;
    state_.active = false;
    state_.partitions = partitions;
    state_.max_partitions = max_partitions;
    state_.held.clear();
}

void cluster_role::become_active(std::int64_t now_ms) {
    thread_safety::mutex_lock lock(mutex_);
    active_.store(true, std::memory_order_release);
    state_.active = true;
    state_.since_ms = now_ms;
    ++state_.takeovers;
    state_.last_error.clear();
}

void cluster_role::become_standby(std::int64_t now_ms, bool lost_session) {
    // Publishing stops before anything else happens.
    active_.store(false, std::memory_order_release);
    thread_safety::mutex_lock lock(mutex_);
    if (state_.active) state_.since_ms = now_ms;
    state_.active = false;
    if (lost_session) ++state_.sessions_lost;
}

void cluster_role::take_partition(int partition, std::int64_t now_ms) {
    if (partition < 0 || partition >= kMaxPartitions) return;
    thread_safety::mutex_lock lock(mutex_);
    held_.fetch_or(std::uint64_t{1} << partition, std::memory_order_acq_rel);
    active_.store(true, std::memory_order_release);
    if (!state_.active) state_.since_ms = now_ms;
    state_.active = true;
    if (std::find(state_.held.begin(), state_.held.end(), partition) == state_.held.end()) {
        state_.held.insert(std::upper_bound(state_.held.begin(), state_.held.end(), partition),
                           partition);
    }
    ++state_.takeovers;
    state_.last_error.clear();
}

void cluster_role::lose_partitions(std::int64_t now_ms, bool lost_session) {
    // Publishing stops before anything else happens.
    held_.store(0, std::memory_order_release);
    active_.store(false, std::memory_order_release);
    thread_safety::mutex_lock lock(mutex_);
    if (state_.active) state_.since_ms = now_ms;
    state_.active = false;
    state_.held.clear();
    if (lost_session) ++state_.sessions_lost;
}

void cluster_role::set_error(const std::string& error) {
    thread_safety::mutex_lock lock(mutex_);
    state_.last_error = error;
}

cluster_state cluster_role::state() const {
    thread_safety::mutex_lock lock(mutex_);
    return state_;
}

}  // namespace app
