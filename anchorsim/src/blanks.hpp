#pragma once
// White space at both ends of a received or written line (space, tab, CR, LF, VT, FF).

#include <string_view>

namespace anchorsim {

inline std::string_view trimmed(std::string_view line) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    const auto first = line.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlank) - first + 1);
}

}  // namespace anchorsim
