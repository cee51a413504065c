#include "app/pipeline/reading_settings.hpp"

#include <cstdint>
#include <stdexcept>

#include "app/pipeline/pipeline.hpp"

namespace app {

void add_default_reading_settings(nlohmann::ordered_json& config) {
    config["reading_threads"] = "auto";
}

void copy_reading_settings(const nlohmann::ordered_json& config, pipeline& state) {
    const auto found = config.find("reading_threads");
    if (found == config.end() || (found->is_string() && found->get<std::string>() == "auto")) {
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
