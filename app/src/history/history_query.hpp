#pragma once
// The query parameters of the history endpoints ("tag", "from", "to", "limit", "after"), checked:
// each known key at most once, whole numbers where numbers are asked, from <= to. The page
// cursor "after" is "<time>_<seq>" of the last row of the previous page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/history/history_store.hpp"

namespace app {

inline constexpr std::size_t kHistoryPageLimit = 10000;

struct history_query_rules {
    bool tag_required = true;
    // Largest and default "limit"; nothing: no default (every row), any positive limit.
    std::optional<std::size_t> page_limit = kHistoryPageLimit;
};

// The range asked by the query string `query` (without the '?'). Throws std::invalid_argument
// with a message for the user.
history_range parse_history_query(std::string_view query, const history_query_rules& rules);

// The cursor that continues after a row at `time` with `seq`.
std::string history_cursor(std::int64_t time, std::int64_t seq);

}  // namespace app
