#include "app/cluster/cluster_role.hpp"

namespace app {

void cluster_role::join(const std::string& name) {
    thread_safety::mutex_lock lock(mutex_);
    active_.store(false, std::memory_order_release);
    state_.enabled = true;
    state_.name = name;
    state_.active = false;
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

void cluster_role::set_error(const std::string& error) {
    thread_safety::mutex_lock lock(mutex_);
    state_.last_error = error;
}

cluster_state cluster_role::state() const {
    thread_safety::mutex_lock lock(mutex_);
    return state_;
}

}  // namespace app
