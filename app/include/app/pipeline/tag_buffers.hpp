#pragma once
// The tag buffers of every anchor: per anchor record, one BeaconAngles per tag it reported (in
// order of first report), the index that finds them by tag id, and the count of reports since the
// last statistics line. They belong to the reading loop: only its thread (or a test while no loop
// runs) reads or changes them, so they carry no lock.

#include <memory>
#include <unordered_map>
#include <vector>

#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/beacon_angles.hpp"

namespace app {

// One anchor's share of the tag buffers.
struct anchor_tag_buffers {
    std::vector<BeaconAngles> beacons;
    // Finds a tag's entry of `beacons` by its id.
    mutable beacon_index beacon_lookup;
    // Reports accepted since the last statistics line.
    int sample_count = 0;
};

class tag_buffers {
  public:
    // The buffers of `anchor`, made empty on first use. An entry left by an anchor record that is
    // gone is never handed to a new record that happens to take its place in memory.
    anchor_tag_buffers& of(const Anchor& anchor);
    // The buffers of `anchor`, or null when it has none yet.
    const anchor_tag_buffers* find(const Anchor& anchor) const;
    // The tags `anchor` reported, in order of first report (empty when none).
    const std::vector<BeaconAngles>& beacons_of(const Anchor& anchor) const;

    // Drops the entries of anchor records that no longer exist. A record that is still alive keeps
    // its tags, listed or not, as it would if it carried them itself.
    void drop_gone();
    void clear() { entries_.clear(); }

  private:
    struct entry {
        // Empty for a record that no shared pointer owns (a test's local anchor).
        std::weak_ptr<const Anchor> owner;
        bool owned = false;
        anchor_tag_buffers buffers;

        bool gone() const { return owned && owner.expired(); }
    };
    const entry* live_entry(const Anchor& anchor) const;

    std::unordered_map<const Anchor*, entry> entries_;
    const std::vector<BeaconAngles> no_beacons_{};
};

}  // namespace app
