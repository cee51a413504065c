#include "app/pipeline/pipeline.hpp"

#include "app/mode_flags.hpp"

namespace app {

pipeline::pipeline() : reader_(*this) {}

pipeline::~pipeline() {
    reader_.stop();
}

std::shared_ptr<qelvar_udp::UDPServer> pipeline::udp_receiver() const {
    thread_safety::mutex_lock lock(udp_receiver_mutex_);
    return udp_receiver_;
}

void pipeline::set_udp_receiver(std::shared_ptr<qelvar_udp::UDPServer> receiver) {
    std::shared_ptr<qelvar_udp::UDPServer> old;  // closed after the lock is released
    thread_safety::mutex_lock lock(udp_receiver_mutex_);
    old = std::move(udp_receiver_);
    udp_receiver_ = std::move(receiver);
}

std::shared_ptr<qelvar_udp::UDPServer> make_udp_receiver(int port) {
    return qelvar_udp::UDPServer::create(udp_bind_address(), port);
}

}  // namespace app
