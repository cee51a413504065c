#pragma once
// tag_registry: every tag the reading loop has heard, ordered by when it was last heard, so that
// the tags to forget (lost too long, or beyond the most the server keeps) are found at its front
// without a search. Reading-loop thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/anchors/anchor_health.hpp"

namespace app {

class tag_registry {
  public:
    struct entry {
        explicit entry(std::string id) : tag(std::move(id)) {}
        std::string tag;
        std::int64_t last_seen_ms = 0;  // millisecond time of its last report
        health::rate_window updates;    // its reports, at every anchor
        int recent_anchors = 0;         // scratch of the status snapshot
        int heard_by = 0;               // scratch of the status snapshot
    };

    // A report of `tag` at `now_ms`. True when the tag was not known.
    bool note(std::string_view tag, std::int64_t now_ms);

    // Takes out and returns the tags to forget at `now_ms`: every tag unheard for longer than
    // `forget_ms`, and, when more than `max_tags` are known, the tags heard longest ago until a
    // 32nd of `max_tags` is free again (so a stream of new ids forgets in batches, not one tag
    // per report). Oldest first.
    std::vector<std::string> take_forgettable(std::int64_t now_ms, std::int64_t forget_ms,
                                              std::size_t max_tags);

    entry* find(std::string_view tag);
    std::size_t size() const noexcept { return entries_.size(); }
    // Heard longest ago first.
    const std::list<entry>& entries() const noexcept { return entries_; }
    std::list<entry>& entries() noexcept { return entries_; }
    void clear();

  private:
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::list<entry> entries_;
    // Keys view the entries' own ids, which a list node keeps in place.
    std::unordered_map<std::string_view, std::list<entry>::iterator, text_hash, std::equal_to<>>
        positions_;
};

}  // namespace app
