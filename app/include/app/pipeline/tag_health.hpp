#pragma once
// The tags' side of the health figures and the bound on the tag buffers. The reading loop notes
// every report of a tag, forgets tags lost too long or beyond "max_tags" (their buffers at every
// anchor are freed) and publishes, a few times a second, a snapshot of the tags' figures that the
// request handlers read without touching the buffers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/tag_registry.hpp"

namespace app {

class pipeline;

// A tag unheard for longer than this many milliseconds shows no "anchors" in the status.
inline constexpr std::int64_t kTagRecentAnchorMs = 5000;

// A report of `tag` at `now_ms`, among the pass's `anchors`. When it is a new tag and more than
// "max_tags" are known, the tags heard longest ago are forgotten first. Reading loop only.
void note_tag_report(pipeline& state, std::string_view tag, std::int64_t now_ms,
                     const std::vector<anchor_ptr>& anchors);

// Frees the buffers of `tags` at every anchor of `anchors`, counts them as forgotten and tells the
// pipeline's forgotten-tags subscribers. Their calculation records go too; the other tags' records
// stay, so the next pass solves none of them again. The next tag health ticks give the freed
// memory back to the system. Reading loop only.
void forget_tags(pipeline& state, const std::vector<anchor_ptr>& anchors,
                 const std::vector<std::string>& tags);

// Forgets the tags lost longer than "tag_forget_s" and publishes the snapshot of the tags'
// figures at `now_ms`. Reading loop only (it calls it every kTagHealthPeriodMs).
inline constexpr std::int64_t kTagHealthPeriodMs = 500;
void tag_health_tick(pipeline& state, const std::vector<anchor_ptr>& anchors, std::int64_t now_ms);

// One tag's figures when the snapshot was taken.
struct tag_status {
    std::string tag;
    int anchors = 0;  // anchors that reported it in the last 5 s
    double updates_per_s = 0;
    std::int64_t last_seen_ms = 0;
    // Configured anchors whose newest report of it was at most "angle_max_age_ms" old.
    int heard_by = 0;
};

// The snapshot of the tags' figures that the reading loop publishes for every other thread.
class published_tags {
  public:
    // The last published snapshot (never null), heard longest ago first.
    std::shared_ptr<const std::vector<tag_status>> get() const;
    void set(std::shared_ptr<const std::vector<tag_status>> tags);

  private:
    mutable thread_safety::mutex mutex_;
    std::shared_ptr<const std::vector<tag_status>> tags_ GUARDED_BY(mutex_) =
        std::make_shared<const std::vector<tag_status>>();
};

// The last snapshot `state`'s reading loop published.
std::shared_ptr<const std::vector<tag_status>> published_tag_status(const pipeline& state);

}  // namespace app
