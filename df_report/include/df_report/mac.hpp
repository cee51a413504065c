#pragma once
// The MAC text form of an anchor id: six groups of two characters joined by ":", case kept
// (02F1A7010102 -> 02:F1:A7:01:01:02). Reports carry the 12 characters without separators.

#include <optional>
#include <string>
#include <string_view>

namespace df_report {

// Whether `id` is an anchor id as reports carry it: exactly 12 hexadecimal digits, either case. A
// MAC address is nothing else, so any other id (made-up text, letters beyond F, characters
// outside ASCII) names no anchor.
bool is_anchor_id(std::string_view id);

// twelve: exactly 12 characters (UTF-8 code points), else throws std::invalid_argument.
std::string mac_text(std::string_view twelve);

// Either form of an anchor id in MAC text form: 12 characters without ":" are grouped, 17
// characters with ":" exactly between the six pairs come back unchanged; anything else is nothing.
std::optional<std::string> normalise_mac(std::string_view id);

}  // namespace df_report
