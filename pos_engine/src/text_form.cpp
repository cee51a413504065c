// The text form of PosAnchor records, as written to the engine log.
//
// Each anchor is written straight into the caller's buffer through a cursor: the buffer is grown
// once per anchor by more than an anchor's text can take, and cut to the written length after.
// Numbers get the layout of fmt's "{}" (which the log has always had) from fmt's own
// shortest-digit conversion, without fmt's format-string and padding machinery.
#include "text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lsq_locator {
namespace detail {
namespace {

// Room for one anchor's text: seven literals, six numbers of at most 25 characters (sign, 17
// digits, point, "e-308") or a whole weight of at most 20, an address, and the slack that the
// fixed-size moves below may write past the end.
constexpr std::size_t kAnchorRoom = 512;
// The moves of digit strings: a constant size lets the compiler inline them.
constexpr std::size_t kDigitMove = 24;

char* grow(TextBuffer& out, std::size_t room) {
    const std::size_t size = out.size();
    out.resize(size + room);
    return out.data() + size;
}

void finish(TextBuffer& out, const char* end) {
    out.resize(static_cast<std::size_t>(end - out.data()));
}

template <std::size_t N>
char* write_literal(char* t, const char (&text)[N]) {
    std::memcpy(t, text, N - 1);
    return t + N - 1;
}

// The shortest digits that read back, laid out as fmt's "{}" lays them out: fixed notation for
// decimal exponents from -4 to 15, otherwise d.ddde+XX with at least two exponent digits; a value
// that prints without fraction or exponent gets ".0", so that a float never reads as a whole
// number. The digits come from the Dragonbox conversion that fmt's "{}" itself uses.
char* write_float(char* t, double value) {
    if (std::signbit(value)) *t++ = '-';
    const double magnitude = std::abs(value);
    if (!std::isfinite(magnitude)) {
        return write_literal(t, std::isnan(magnitude) ? "nan" : "inf");
    }

    const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
    // value = digits * 10^exponent; the digits go to t first and are moved into place.
    char* const digits_end = std::to_chars(t, t + kDigitMove, decimal.significand).ptr;
    const int digit_count = static_cast<int>(digits_end - t);
    const int exponent = decimal.exponent;
    const int leading_exponent = exponent + digit_count - 1;

    if (leading_exponent < -4 || leading_exponent >= 16) {
        char* end = t + 1;
        if (digit_count > 1) {
            std::memmove(t + 2, t + 1, kDigitMove);
            t[1] = '.';
            end = t + 1 + digit_count;
        }
        *end++ = 'e';
        *end++ = leading_exponent < 0 ? '-' : '+';
        int shown = std::abs(leading_exponent);
        if (shown >= 100) {
            *end++ = static_cast<char>('0' + shown / 100);
            shown %= 100;
        }
        *end++ = static_cast<char>('0' + shown / 10);
        *end++ = static_cast<char>('0' + shown % 10);
        return end;
    }
    if (exponent >= 0) {
        char* end = digits_end;
        for (int k = 0; k < exponent; ++k) *end++ = '0';
        return write_literal(end, ".0");
    }
    const int whole_digits = exponent + digit_count;
    if (whole_digits > 0) {
        std::memmove(t + whole_digits + 1, t + whole_digits, kDigitMove);
        t[whole_digits] = '.';
        return digits_end + 1;
    }
    const int zeros = -whole_digits;  // 0 to 3
    std::memmove(t + 2 + zeros, t, kDigitMove);
    t[0] = '0';
    t[1] = '.';
    for (int k = 0; k < zeros; ++k) t[2 + k] = '0';
    return digits_end + 2 + zeros;
}

}  // namespace

AnchorTextFields text_fields(const PosAnchor& anchor) {
    return {anchor.x,
            anchor.y,
            anchor.z,
            anchor.w,
            anchor.lm.phi,
            anchor.lm.theta,
            reinterpret_cast<std::uintptr_t>(&anchor.rot)};
}

void append_text(TextBuffer& out, const PosAnchor& anchor) {
    append_text(out, text_fields(anchor));
}

void append_text(TextBuffer& out, const AnchorTextFields& anchor) {
    char* t = grow(out, kAnchorRoom);
    t = write_literal(t, "([x:");
    t = write_float(t, anchor.x);
    t = write_literal(t, ", y:");
    t = write_float(t, anchor.y);
    t = write_literal(t, ", z:");
    t = write_float(t, anchor.z);
    t = write_literal(t, ", w:");
    // The weight is a double, but callers pass the whole number 1 and the log has always shown it
    // as "1": whole values print without a decimal point, all others as floats.
    const double w = anchor.w;
    if (std::isfinite(w) && w == std::trunc(w)) {
        if (std::abs(w) < 0x1p63) {  // exactly an int64
            t = std::to_chars(t, t + kDigitMove, static_cast<std::int64_t>(w)).ptr;
        } else {
            // Beyond int64, up to 309 digits: fmt writes the exact decimal expansion.
            finish(out, t);
            fmt::format_to(fmt::appender(out), "{:.0f}", w);
            t = grow(out, kAnchorRoom);
        }
    } else {
        t = write_float(t, w);
    }
    t = write_literal(t, ", phi:");
    t = write_float(t, anchor.phi);
    t = write_literal(t, ", theta:");
    t = write_float(t, anchor.theta);
    // The orientation record has no text of its own: it is identified by type and address only.
    t = write_literal(t, ", rot:<lsq_locator.PosAnchor.InputRot object at 0x");
    t = std::to_chars(t, t + kDigitMove, anchor.rot_address, 16).ptr;
    t = write_literal(t, ">])");
    finish(out, t);
}

void append_text(TextBuffer& out, const std::vector<PosAnchor>& anchors) {
    out.push_back('[');
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        if (k != 0) {
            out.push_back(',');
            out.push_back(' ');
        }
        append_text(out, anchors[k]);
    }
    out.push_back(']');
}

void append_text(TextBuffer& out, const AnchorTextFields* anchors, std::size_t count) {
    out.push_back('[');
    for (std::size_t k = 0; k < count; ++k) {
        if (k != 0) {
            out.push_back(',');
            out.push_back(' ');
        }
        append_text(out, anchors[k]);
    }
    out.push_back(']');
}

}  // namespace detail

std::string to_string(const PosAnchor& anchor) {
    detail::TextBuffer text;
    detail::append_text(text, anchor);
    return std::string(text.data(), text.size());
}

std::string to_string(const std::vector<PosAnchor>& anchors) {
    detail::TextBuffer text;
    detail::append_text(text, anchors);
    return std::string(text.data(), text.size());
}

}  // namespace lsq_locator
