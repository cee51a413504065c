#pragma once
// A report or command line without the white space at its ends (space, tab, CR, LF, VT, FF), as
// the line's readers on both sides of the link compare and convert it.

#include <string_view>

namespace df_report {

inline std::string_view trimmed(std::string_view line) {
    constexpr std::string_view kBlank = " \t\n\v\f\r";
    const auto first = line.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlank) - first + 1);
}

}  // namespace df_report
