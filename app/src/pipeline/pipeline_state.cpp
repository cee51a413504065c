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

}  // namespace app
