#pragma once
// "reading_threads" in "config.json": how many threads the reading loop uses. "auto" (the
// default) takes 2 on a machine of at least 4 cores and 1 on a smaller one; 1 reads, parses and
// does the per-tag work on one thread; 2 does the per-tag work on a thread of its own
// (tag_work.hpp). Read when the reading loop starts.

#include <nlohmann/json.hpp>

namespace app {

class pipeline;

// Adds "reading_threads": "auto" to a configuration object of the first start.
void add_default_reading_settings(nlohmann::ordered_json& config);

// Copies "reading_threads" from `config` into `state` (absent: "auto"). Throws std::runtime_error
// naming the key for any other value than "auto", 1 or 2.
void copy_reading_settings(const nlohmann::ordered_json& config, pipeline& state);

}  // namespace app
