#include "app/omlox/push_feed.hpp"

#include <utility>

#include "app/omlox/omlox_objects.hpp"

namespace app::omlox {

push_feed::push_feed(std::string prefix, std::function<bool(std::string_view)> may_publish,
                     sink out)
    : prefix_(std::move(prefix)), may_publish_(std::move(may_publish)), out_(std::move(out)) {}

void push_feed::take(const std::vector<tag_location>& list, const plan_transform* projection,
                     std::int64_t sent_ms) {
    std::unordered_map<std::string, std::int64_t> next;
    next.reserve(list.size());
    std::vector<nlohmann::ordered_json> locations;
    for (const auto& entry : list) {
        const auto& tag = entry.position.tag;
        next.emplace(tag, entry.position.time);
        // A standby offers nothing but keeps up, so that on taking over it pushes what is new.
        if (!may_publish_(tag)) continue;
        const auto before = offered_.find(tag);
        if (before != offered_.end() && before->second == entry.position.time) continue;
        auto location = location_json(entry.position, extras_of(entry, sent_ms), projection);
        location["provider_id"] = prefix_ + tag;
        locations.push_back(std::move(location));
    }
    offered_ = std::move(next);
    if (!locations.empty()) out_(std::move(locations));
}

}  // namespace app::omlox
