#include "app/pipeline/pipeline_state.hpp"

#include "app/mode_flags.hpp"

namespace app {

namespace {
thread_safety::mutex udp_receiver_mutex;
std::shared_ptr<qelvar_udp::UDPServer> current_udp_receiver GUARDED_BY(udp_receiver_mutex);
}  // namespace

std::shared_ptr<qelvar_udp::UDPServer> udp_receiver() {
    thread_safety::mutex_lock lock(udp_receiver_mutex);
    return current_udp_receiver;
}

void set_udp_receiver(std::shared_ptr<qelvar_udp::UDPServer> receiver) {
    thread_safety::mutex_lock lock(udp_receiver_mutex);
    current_udp_receiver = std::move(receiver);
}

std::shared_ptr<qelvar_udp::UDPServer> make_udp_receiver(int port) {
    return qelvar_udp::UDPServer::create(udp_bind_address(), port);
}

void clear_coordinate_buffer() {
    std::deque<result_list_ptr> old;  // freed after the lock is released
    thread_safety::mutex_lock lock(coordinate_mutex);
    old.swap(coordinate_buffer);
    ++coordinate_epoch;
}

std::uint64_t current_coordinate_epoch() {
    thread_safety::mutex_lock lock(coordinate_mutex);
    return coordinate_epoch;
}

}  // namespace app
