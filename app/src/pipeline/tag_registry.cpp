#include "app/pipeline/tag_registry.hpp"

namespace app {

bool tag_registry::note(std::string_view tag, std::int64_t now_ms) {
    const auto found = positions_.find(tag);
    bool added = false;
    std::list<entry>::iterator at;
    if (found == positions_.end()) {
        entries_.emplace_back(std::string(tag));
        at = std::prev(entries_.end());
        positions_.emplace(std::string_view(at->tag), at);
        added = true;
    } else {
        at = found->second;
        entries_.splice(entries_.end(), entries_, at);
    }
    at->last_seen_ms = now_ms;
    at->updates.note(now_ms);
    return added;
}

std::vector<std::string> tag_registry::take_forgettable(std::int64_t now_ms, std::int64_t forget_ms,
                                                        std::size_t max_tags) {
    std::vector<std::string> forgotten;
    const auto take_front = [&] {
        positions_.erase(std::string_view(entries_.front().tag));
        forgotten.push_back(std::move(entries_.front().tag));
        entries_.pop_front();
    };
    while (!entries_.empty() && now_ms - entries_.front().last_seen_ms > forget_ms) take_front();
    if (entries_.size() > max_tags) {
        const std::size_t keep = max_tags - max_tags / 32;
        while (entries_.size() > keep) take_front();
    }
    return forgotten;
}

tag_registry::entry* tag_registry::find(std::string_view tag) {
    const auto found = positions_.find(tag);
    return found == positions_.end() ? nullptr : &*found->second;
}

void tag_registry::clear() {
    positions_.clear();
    entries_.clear();
}

}  // namespace app
