#include "app/zones/zone_settings.hpp"

#include "app/logging.hpp"

namespace app {
namespace {

// The polygon's points are checked pairwise for crossings: keep that within reason.
constexpr std::size_t kMostPoints = 10000;
constexpr std::size_t kMostZones = 100000;

}  // namespace

nlohmann::ordered_json default_zone_settings() {
    const zone_limits defaults;
    return {{"max_points", defaults.max_points}, {"max_zones", defaults.max_zones}};
}

zone_limits zone_limits_from(const nlohmann::ordered_json& config) {
    zone_limits limits;
    const auto section = config.find("zones");
    if (section == config.end()) return limits;
    const auto log = console_logger("zones");
    if (!section->is_object()) {
        log->error("The setting \"zones\" is not an object; using the defaults");
        return limits;
    }
    const auto whole = [&](const char* key, std::size_t least, std::size_t most,
                           std::size_t& value) {
        const auto found = section->find(key);
        if (found == section->end()) return;
        if (found->is_number_unsigned() && found->get<std::uint64_t>() >= least &&
            found->get<std::uint64_t>() <= most) {
            value = static_cast<std::size_t>(found->get<std::uint64_t>());
        } else {
            log->error("\"zones\".\"{}\" is not a whole number from {} to {}; using {}", key, least,
                       most, value);
        }
    };
    whole("max_points", 3, kMostPoints, limits.max_points);
    whole("max_zones", 0, kMostZones, limits.max_zones);
    return limits;
}

}  // namespace app
