#pragma once
// The simulated set-up of the load runs: N anchors on a circle in a 6 m room, all facing its
// centre, and the +UUDF datagrams of T tags placed on a grid inside it, so every anchor sees
// every tag within its -90..90 degree limits. A building of F floors has such a ring on each
// floor, the tags spread over the floors.

#include <cstdint>
#include <string>
#include <vector>

namespace load {

struct anchor_pose {
    std::string mac;  // text form, "02:F1:A7:91:01:02"
    std::string id;   // the report's anchor id: the MAC without colons
    double x = 0, y = 0, azimuth = 0;
    int floor = 0;
};

// `count` anchors evenly on the circle of radius 3 m about (3, 3), each facing the centre; with
// `floors` > 1, count / floors of them on each floor's circle (count must divide evenly).
std::vector<anchor_pose> anchor_ring(int count, int floors = 1);

// The datagrams of one tag set, in round-robin order: each tag from every anchor that hears it
// in turn.
class datagram_source {
  public:
    // `moving`: the tags sway by a few whole degrees, every `sway_rounds` rounds, so their
    // positions keep changing (for consumers that publish only changes). `heard_by`: how many
    // anchors hear each tag (0: all); a tag is heard by the `heard_by` anchors of its floor
    // nearest to it, and in a building of several floors also by the two of the next floor
    // nearest to it (tag t is on floor t mod floors), so the server chooses its floor.
    datagram_source(std::vector<anchor_pose> anchors, int tags, bool moving = false,
                    int heard_by = 0, int sway_rounds = 4);

    const std::vector<anchor_pose>& anchors() const { return anchors_; }
    int tags() const { return tags_; }
    // Anchors that hear each tag.
    int heard_by() const { return per_tag_; }
    // Datagrams in one round: every tag once from every anchor that hears it.
    std::uint64_t round() const {
        return static_cast<std::uint64_t>(per_tag_) * static_cast<std::uint64_t>(tags_);
    }

    // Datagram `index` of the round-robin order, with `marker` in the send-time field.
    std::string make(std::uint64_t index, std::int64_t marker) const;
    // A report of anchor `anchor` (for the scan, which must hear every anchor).
    std::string make_from(std::size_t anchor, std::int64_t marker) const;

  private:
    std::string datagram(std::size_t tag, std::size_t anchor, std::uint64_t index,
                         std::int64_t marker) const;

    std::vector<anchor_pose> anchors_;
    int tags_;
    bool moving_;
    int heard_by_;
    int per_tag_;  // anchors that hear each tag, those of the next floor included
    int sway_rounds_;
    // Per tag, the anchors that hear it (empty when every anchor does).
    std::vector<std::vector<std::size_t>> hearing_;
    std::vector<std::string> ids_;
    std::vector<double> azimuths_;  // tag-major: [tag * anchors + anchor]
};

}  // namespace load
