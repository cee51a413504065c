#include "app/pipeline/reading_settings.hpp"

#include <cstdint>
#include <stdexcept>

#include "app/pipeline/pipeline.hpp"

namespace app {

// One thread by default: the hand-over costs a wake-up per batch, which a small site (and the
// demo) pays without gaining; a site of many tags gains from 2 (see bench/README.md).
void add_default_reading_settings(nlohmann::ordered_json& config) {
    config["reading_threads"] = 1;
}

void copy_reading_settings(const nlohmann::ordered_json& config, pipeline& state) {
    const auto found = config.find("reading_threads");
    if (found == config.end()) {
        state.reading_threads = 1;
        return;
    }
    if (found->is_string() && found->get<std::string>() == "auto") {
        state.reading_threads = 0;
        return;
    }
    if (found->is_number_integer()) {
        const auto threads = found->get<std::int64_t>();
        if (threads == 1 || threads == 2) {
            state.reading_threads = static_cast<int>(threads);
            return;
        }
    }
    throw std::runtime_error("config.json: \"reading_threads\" is not \"auto\", 1 or 2");
}

}  // namespace app
