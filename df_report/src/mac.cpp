#include <df_report/mac.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "utf8_chars.hpp"

namespace df_report {
namespace {

constexpr std::size_t kIdChars = 12;
constexpr std::size_t kTextChars = 17;

}  // namespace

bool is_anchor_id(std::string_view id) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    return id.size() == kIdChars && std::all_of(id.begin(), id.end(), hex);
}

std::string mac_text(std::string_view twelve) {
    if (detail::char_count(twelve) != kIdChars) {
        throw std::invalid_argument("an anchor id has 12 characters");
    }
    std::string text;
    text.reserve(twelve.size() + 5);
    std::size_t pos = 0;
    for (std::size_t pair = 0; pair < kIdChars / 2; ++pair) {
        if (pair > 0) text += ':';
        const std::size_t end = detail::next_char(twelve, detail::next_char(twelve, pos));
        text.append(twelve.substr(pos, end - pos));
        pos = end;
    }
    return text;
}

std::optional<std::string> normalise_mac(std::string_view id) {
    const std::size_t chars = detail::char_count(id);
    if (chars == kIdChars) {
        if (id.find(':') != std::string_view::npos) return std::nullopt;
        return mac_text(id);
    }
    if (chars != kTextChars) return std::nullopt;
    // Characters 2, 5, 8, 11 and 14 are the separators, and no other character is one.
    std::size_t pos = 0;
    for (std::size_t index = 0; index < kTextChars; ++index) {
        const bool separator = index % 3 == 2;
        if ((id[pos] == ':') != separator) return std::nullopt;
        pos = detail::next_char(id, pos);
    }
    return std::string(id);
}

}  // namespace df_report
