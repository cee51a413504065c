#pragma once
// Whether received bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), so that the text can be parsed and written as JSON.

#include <optional>
#include <string_view>

namespace app {

inline bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi) return false;
        }
        i += length;
    }
    return true;
}

// The first `chars` characters of valid UTF-8 text; nothing when the text is shorter. Anchor ids
// are measured in characters, so a multibyte character is never cut in two.
inline std::optional<std::string_view> utf8_prefix(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < chars; ++count) {
        if (pos >= text.size()) return std::nullopt;
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0u) == 0x80u) ++pos;
    }
    return text.substr(0, pos);
}

}  // namespace app
