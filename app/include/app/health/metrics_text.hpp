#pragma once
// The "/metrics" answer: the health counters and states in the Prometheus text exposition format
// (version 0.0.4), written with prometheus-cpp's registry and text serialiser. Every name starts
// with "aoa_"; counters end in "_total".

#include <cstdint>
#include <string>

namespace app {

class pipeline;
struct history_counters;

inline constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

std::string metrics_text(const pipeline& source, const history_counters& history,
                         std::int64_t now_ms);

}  // namespace app
