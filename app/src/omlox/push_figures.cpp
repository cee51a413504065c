#include "app/omlox/push_figures.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace app::omlox {

push_counters push_figures::counters() const {
    thread_safety::mutex_lock lock(mutex_);
    return counters_;
}

nlohmann::ordered_json push_status(const push_counters& counters) {
    using ordered = nlohmann::ordered_json;
    return {
        {"enabled", counters.enabled},
        {"pushed", counters.pushed},
        {"requests", counters.requests},
        {"failures", counters.failures},
        {"dropped", counters.dropped},
        {"queued", counters.queued},
        {"last_push_ms", counters.last_push_ms == 0 ? ordered() : ordered(counters.last_push_ms)},
        {"last_error", counters.last_error.empty() ? ordered() : ordered(counters.last_error)},
    };
}

std::string push_metrics_text(const push_counters& counters) {
    prometheus::Registry registry;
    const auto counter = [&registry](const char* name, const char* help, std::uint64_t value) {
        prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({}).Increment(
            static_cast<double>(value));
    };
    const auto gauge = [&registry](const char* name, const char* help, double value) {
        prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add({}).Set(value);
    };
    gauge("aoa_omlox_push_enabled", "1 while locations are pushed to another hub, else 0.",
          counters.enabled ? 1 : 0);
    counter("aoa_omlox_push_locations_total", "Locations the other hub took.", counters.pushed);
    counter("aoa_omlox_push_requests_total", "Requests made to the other hub.", counters.requests);
    counter("aoa_omlox_push_failures_total", "Requests to the other hub without a 2xx answer.",
            counters.failures);
    counter("aoa_omlox_push_dropped_total",
            "Locations given up: the queue was full, the retries were spent or the hub refused "
            "them.",
            counters.dropped);
    gauge("aoa_omlox_push_queued", "Locations waiting to be pushed.",
          static_cast<double>(counters.queued));
    return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace app::omlox
