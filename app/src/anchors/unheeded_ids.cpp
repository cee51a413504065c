#include "anchors/unheeded_ids.hpp"

#include <nlohmann/json.hpp>

namespace app {
namespace {

// Ids told apart, and ids named.
constexpr std::size_t kDistinct = 1024;
constexpr std::size_t kNamed = 5;
// The longest id shown, in bytes: an id's first 12 characters are what matters.
constexpr std::size_t kShownBytes = 40;

// The id as a JSON string in single quotes: outside text cannot start a line or move the cursor.
std::string shown(std::string_view id) {
    const bool cut = id.size() > kShownBytes;
    std::string text = nlohmann::json(std::string(id.substr(0, kShownBytes)))
                           .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    text.front() = '\'';
    text.back() = '\'';
    return cut ? text + "..." : text;
}

}  // namespace

void unheeded_ids::note(std::string_view id) {
    ++reports_;
    if (distinct_.find(id) != distinct_.end()) return;
    if (distinct_.size() >= kDistinct) {
        more_ = true;
        return;
    }
    distinct_.emplace(id);
    if (first_.size() < kNamed) first_.emplace_back(id);
}

std::string unheeded_ids::summary() const {
    std::string text =
        more_ ? "more than " + std::to_string(kDistinct) : std::to_string(distinct_.size());
    text += distinct_.size() == 1 && !more_ ? " id (" : " ids (";
    for (std::size_t i = 0; i < first_.size(); ++i) {
        if (i > 0) text += ", ";
        text += shown(first_[i]);
    }
    if (more_ || distinct_.size() > first_.size()) text += ", ...";
    return text + ")";
}

}  // namespace app
