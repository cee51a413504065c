#include <anchorsim/escapes.hpp>

#include <optional>

namespace anchorsim {
namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::optional<char> simple_escape(char c) {
    switch (c) {
        case '\\':
            return '\\';
        case '\'':
            return '\'';
        case '"':
            return '"';
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string interpret_escapes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\\') {
            text += bytes[i];
            continue;
        }
        if (i + 1 == bytes.size()) throw EscapeError("\\ at end of string");
        const char kind = bytes[++i];
        if (const auto replaced = simple_escape(kind)) {
            text += *replaced;
        } else if (kind == 'x') {
            const auto high = i + 1 < bytes.size() ? hex_digit(bytes[i + 1]) : std::nullopt;
            const auto low = i + 2 < bytes.size() ? hex_digit(bytes[i + 2]) : std::nullopt;
            if (!high || !low) {
                throw EscapeError("truncated \\xXX escape at position " + std::to_string(i - 1));
            }
            text += static_cast<char>(*high * 16 + *low);
            i += 2;
        } else {
            text += '\\';
            text += kind;
        }
    }
    return text;
}

}  // namespace anchorsim
