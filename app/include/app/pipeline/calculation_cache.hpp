#pragma once
// calculation_cache: what the reading loop's calculation passes keep from one pass to the next:
// the last record of every tag and which tags' buffers changed since, so that a report costs one
// solve however many tags the anchors hear.
//
// A report changes only its own tag's buffers, and the reading loop tells the cache so before the
// pass; a change of the anchor list or of any anchor's configuration makes the next pass solve
// every tag again. Its own lock makes it safe to share, though one reading loop uses it at a time.

#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/calculation.hpp"

namespace app {

class calculation_cache {
  public:
    calculation_cache();
    ~calculation_cache();
    calculation_cache(const calculation_cache&) = delete;
    calculation_cache& operator=(const calculation_cache&) = delete;

    // The buffers of `tag_id` at some anchor changed (a new median): the next pass solves it.
    void mark_changed(std::string_view tag_id);
    // Forgets every record: the next pass solves every tag.
    void clear();
    // `tags` were forgotten: taken out of the buffers of `anchors`, at the positions `removed`
    // (per anchor of the list, ascending positions in its list before). Their records go; the
    // others stay, following the shorter lists, so the next pass solves no other tag for it. A
    // cache made from another anchor list is cleared instead.
    void forget(const std::vector<anchor_ptr>& anchors,
                const std::unordered_set<std::string_view>& tags,
                const std::vector<std::vector<std::size_t>>& removed);

    // What the passes keep (calculation.cpp).
    struct state;

  private:
    friend position_list calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                               const tag_buffers& buffers,
                                               std::shared_ptr<const report_debug> debug,
                                               calculation_cache& cache, solved_records* solved,
                                               const pass_mode& mode);
    thread_safety::mutex mutex_;
    std::unique_ptr<state> state_ PT_GUARDED_BY(mutex_);
};

}  // namespace app
