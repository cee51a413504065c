#include "utf8_chars.hpp"

namespace df_report::detail {
namespace {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos = next_char(text, pos)) ++count;
    return count;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && is_continuation(text[pos])) ++pos;
    return pos;
}

}  // namespace df_report::detail
