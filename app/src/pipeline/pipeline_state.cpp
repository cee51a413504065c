#include "app/pipeline_state.hpp"

namespace app {

namespace {
std::mutex udp_receiver_mutex;
std::shared_ptr<qelvar_udp::UDPServer> current_udp_receiver;
}  // namespace

std::shared_ptr<qelvar_udp::UDPServer> udp_receiver() {
    std::lock_guard lock(udp_receiver_mutex);
    return current_udp_receiver;
}

void set_udp_receiver(std::shared_ptr<qelvar_udp::UDPServer> receiver) {
    std::lock_guard lock(udp_receiver_mutex);
    current_udp_receiver = std::move(receiver);
}

void clear_coordinate_buffer() {
    std::deque<result_list_ptr> old;  // freed after the lock is released
    std::lock_guard lock(coordinate_mutex);
    old.swap(coordinate_buffer);
    ++coordinate_epoch;
}

std::uint64_t current_coordinate_epoch() {
    std::lock_guard lock(coordinate_mutex);
    return coordinate_epoch;
}

}  // namespace app
