#pragma once
// The simulated set-up of the load runs: N anchors on a circle in a 6 m room, all facing its
// centre, and the +UUDF datagrams of T tags placed on a grid inside it, so every anchor sees
// every tag within its -90..90 degree limits.

#include <cstdint>
#include <string>
#include <vector>

namespace load {

struct anchor_pose {
    std::string mac;  // text form, "02:F1:A7:91:01:02"
    std::string id;   // the report's anchor id: the MAC without colons
    double x = 0, y = 0, azimuth = 0;
};

// `count` anchors evenly on the circle of radius 3 m about (3, 3), each facing the centre.
std::vector<anchor_pose> anchor_ring(int count);

// The datagrams of one tag set, in round-robin order: each tag from every anchor in turn.
class datagram_source {
  public:
    // `moving`: the tags sway by a few whole degrees, round by round, so their positions keep
    // changing (for consumers that publish only changes).
    datagram_source(std::vector<anchor_pose> anchors, int tags, bool moving = false);

    const std::vector<anchor_pose>& anchors() const { return anchors_; }
    int tags() const { return tags_; }
    // Datagrams in one round: every tag once from every anchor.
    std::uint64_t round() const { return anchors_.size() * static_cast<std::uint64_t>(tags_); }

    // Datagram `index` of the round-robin order, with `marker` in the send-time field.
    std::string make(std::uint64_t index, std::int64_t marker) const;

  private:
    std::vector<anchor_pose> anchors_;
    int tags_;
    bool moving_;
    std::vector<std::string> ids_;
    std::vector<double> azimuths_;  // tag-major: [tag * anchors + anchor]
};

}  // namespace load
