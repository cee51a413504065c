#include "app/cluster/cluster_status.hpp"

#include <algorithm>
#include <map>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace app {

cluster_state cluster_state_of(web_application& web) {
    auto state = web.services().cluster.state();
    state.reports_dropped = web.pipeline().admission.dropped();
    return state;
}

nlohmann::ordered_json cluster_status(const cluster_state& state) {
    return {
        {"enabled", state.enabled},
        {"name", state.name},
        {"active", state.active},
        {"since_ms",
         state.since_ms == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(state.since_ms)},
        {"takeovers", state.takeovers},
        {"sessions_lost", state.sessions_lost},
        {"last_error", state.last_error.empty() ? nlohmann::ordered_json()
                                                : nlohmann::ordered_json(state.last_error)},
        {"partitions", state.partitions},
        {"max_partitions", state.max_partitions},
        {"held_partitions", state.held},
        {"reports_dropped", state.reports_dropped},
    };
}

std::string cluster_metrics_text(const cluster_state& state) {
    prometheus::Registry registry;
    const std::map<std::string, std::string> server{{"server", state.name}};
    prometheus::BuildGauge()
        .Name("aoa_cluster_active")
        .Help(
            "1 while this server publishes positions and writes history (always without a "
            "cluster), 0 on a standby.")
        .Register(registry)
        .Add(server)
        .Set(state.active ? 1 : 0);
    prometheus::BuildCounter()
        .Name("aoa_cluster_takeovers_total")
        .Help("Times this server took its site's lock.")
        .Register(registry)
        .Add(server)
        .Increment(static_cast<double>(state.takeovers));
    prometheus::BuildCounter()
        .Name("aoa_cluster_sessions_lost_total")
        .Help("Times this server lost its site's lock with its database session.")
        .Register(registry)
        .Add(server)
        .Increment(static_cast<double>(state.sessions_lost));
    if (state.partitions > 1) {
        auto& held = prometheus::BuildGauge()
                         .Name("aoa_cluster_partition_held")
                         .Help("1 for each tag partition this server holds and publishes, else 0.")
                         .Register(registry);
        for (int p = 0; p < state.partitions; ++p) {
            const bool mine =
                std::find(state.held.begin(), state.held.end(), p) != state.held.end();
            held.Add({{"server", state.name}, {"partition", std::to_string(p)}}).Set(mine ? 1 : 0);
        }
        prometheus::BuildCounter()
            .Name("aoa_cluster_reports_dropped_total")
            .Help("Reports of tags of partitions other servers hold, dropped after parsing.")
            .Register(registry)
            .Add(server)
            .Increment(static_cast<double>(state.reports_dropped));
    }
    return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace app
