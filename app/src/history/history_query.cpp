#include "history_query.hpp"

#include <charconv>
#include <set>
#include <stdexcept>

#include <restinio/all.hpp>

namespace app {
namespace {

std::int64_t whole_number(std::string_view key, std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("\"" + std::string(key) + "\" must be a whole number, not '" +
                                    std::string(text) + "'");
    }
    return value;
}

}  // namespace

std::string history_cursor(std::int64_t time, std::int64_t seq) {
    return std::to_string(time) + "_" + std::to_string(seq);
}

history_range parse_history_query(std::string_view query, const history_query_rules& rules) {
    restinio::query_string_params_t params = [&] {
        try {
            return restinio::parse_query(query);
        } catch (const std::exception&) {
            throw std::invalid_argument("The query string is not valid URL encoding");
        }
    }();
    static const std::set<std::string_view> kKnown = {"tag", "from", "to", "limit", "after"};
    std::set<std::string_view> seen;
    history_range range;
    range.limit = rules.page_limit.value_or(SIZE_MAX);
    for (const auto& [key, value] : params) {
        if (kKnown.count(key) == 0) {
            throw std::invalid_argument("Unknown parameter \"" + std::string(key) +
                                        "\" (known: tag, from, to, limit, after)");
        }
        if (!seen.insert(key).second) {
            throw std::invalid_argument("\"" + std::string(key) + "\" is given twice");
        }
        if (key == "tag") {
            if (value.empty()) throw std::invalid_argument("\"tag\" is empty");
            range.tag = std::string(value);
        } else if (key == "from") {
            range.from = whole_number(key, value);
        } else if (key == "to") {
            range.to = whole_number(key, value);
        } else if (key == "limit") {
            const auto limit = whole_number(key, value);
            if (limit < 1) throw std::invalid_argument("\"limit\" must be at least 1");
            range.limit = static_cast<std::size_t>(limit);
            if (rules.page_limit) range.limit = std::min(range.limit, *rules.page_limit);
        } else if (key == "after") {
            const auto split = value.find('_');
            if (split == std::string_view::npos) {
                throw std::invalid_argument("\"after\" must be the \"next\" of an earlier answer");
            }
            try {
                range.after_time = whole_number(key, value.substr(0, split));
                range.after_seq = whole_number(key, value.substr(split + 1));
            } catch (const std::invalid_argument&) {
                throw std::invalid_argument("\"after\" must be the \"next\" of an earlier answer");
            }
        }
    }
    if (rules.tag_required && !range.tag) throw std::invalid_argument("\"tag\" is missing");
    if (range.from > range.to) throw std::invalid_argument("\"from\" is after \"to\"");
    return range;
}

}  // namespace app
