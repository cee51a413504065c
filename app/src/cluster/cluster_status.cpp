#include "app/cluster/cluster_status.hpp"

#include <map>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace app {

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
    return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace app
