#pragma once
// Counting characters of UTF-8 text: anchor ids are measured in characters, not bytes. Bytes that
// are not valid UTF-8 still count safely (a stray continuation byte joins the character before it).

#include <cstddef>
#include <string_view>

namespace df_report::detail {

// The number of characters in text.
std::size_t char_count(std::string_view text);

// The offset of the character after the one starting at pos (text.size() at the end).
std::size_t next_char(std::string_view text, std::size_t pos);

}  // namespace df_report::detail
