#include "app/pipeline/pipeline.hpp"

#include "app/pipeline/dump_log_subscriber.hpp"

namespace app {

pipeline::pipeline() : reader_(*this) {
    subscribe_dump_log(subscribers, dump_log, flags);
}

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

void pipeline::set_model_record_step(model_record_step step) {
    auto shared = step ? std::make_shared<const model_record_step>(std::move(step)) : nullptr;
    thread_safety::mutex_lock lock(model_step_mutex_);
    model_step_ = std::move(shared);
}

std::shared_ptr<const model_record_step> pipeline::current_model_record_step() const {
    thread_safety::mutex_lock lock(model_step_mutex_);
    return model_step_;
}

std::shared_ptr<qelvar_udp::UDPServer> receiver_for_scan(pipeline& state) {
    if (auto receiver = state.udp_receiver()) return receiver;
    std::shared_ptr<qelvar_udp::UDPServer> created =
        make_udp_receiver(state.flags, state.flags.udp_port);
    if (created) state.set_udp_receiver(created);
    return created;
}

rescan_links rescan_links_of(pipeline& state) {
    rescan_links links;
    links.serial = state.flags.use_serial;
    links.udp = state.flags.use_udp;
    links.cloud = state.flags.use_orvane;
    if (state.broker_reports.is_link_on()) links.broker = &state.broker_reports;
    links.udp_receiver = [&state] { return receiver_for_scan(state); };
    links.network = network_scan_settings_of(state);
    return links;
}

network_scan_settings network_scan_settings_of(pipeline& state) {
    return {state.health.settings.max_scan_anchors.load(), &state.health.reports_total,
            &state.health.reports_unparsed};
}

std::shared_ptr<qelvar_udp::UDPServer> make_udp_receiver(const mode_flags& flags, int port) {
    return qelvar_udp::UDPServer::create(flags.udp_bind_address(), port);
}

}  // namespace app
