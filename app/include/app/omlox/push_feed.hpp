#pragma once
// Provider mode's choice of what to push: from each new list of the location cache, the Location
// of every tag whose position is newer than the one offered before, its "provider_id" the tag's
// id behind the configured prefix, and nothing of a tag this server may not publish (a standby's
// positions, or those of another server's partition, are that server's twice). Called on the feed's
// thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/omlox/ground_control_fit.hpp"
#include "app/omlox/location_cache.hpp"

namespace app::omlox {

class push_feed {
  public:
    using sink = std::function<void(std::vector<nlohmann::ordered_json>)>;

    push_feed(std::string prefix, std::function<bool(std::string_view tag)> may_publish, sink out);

    // `projection`: WGS84 through the floor plan zone's transform, or nothing for plan metres.
    void take(const std::vector<tag_location>& list, const plan_transform* projection,
              std::int64_t sent_ms);

  private:
    const std::string prefix_;
    const std::function<bool(std::string_view)> may_publish_;
    const sink out_;
    // The time of each tag's position last offered: the newest list's tags only.
    std::unordered_map<std::string, std::int64_t> offered_;
};

}  // namespace app::omlox
