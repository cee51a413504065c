#include "app/pipeline/tag_buffers.hpp"

namespace app {

const tag_buffers::entry* tag_buffers::live_entry(const Anchor& anchor) const {
    const auto found = entries_.find(&anchor);
    if (found == entries_.end() || found->second.gone()) return nullptr;
    return &found->second;
}

anchor_tag_buffers& tag_buffers::of(const Anchor& anchor) {
    auto [at, made] = entries_.try_emplace(&anchor);
    // A gone owner is an earlier record at the same address: its tags are not this one's.
    if (made || at->second.gone()) {
        at->second = entry{};
        at->second.owner = anchor.weak_from_this();
        at->second.owned = !at->second.owner.expired();
    }
    return at->second.buffers;
}

const anchor_tag_buffers* tag_buffers::find(const Anchor& anchor) const {
    const entry* found = live_entry(anchor);
    return found == nullptr ? nullptr : &found->buffers;
}

const std::vector<BeaconAngles>& tag_buffers::beacons_of(const Anchor& anchor) const {
    const entry* found = live_entry(anchor);
    return found == nullptr ? no_beacons_ : found->buffers.beacons;
}

void tag_buffers::drop_gone() {
    std::erase_if(entries_, [](const auto& item) { return item.second.gone(); });
}

}  // namespace app
