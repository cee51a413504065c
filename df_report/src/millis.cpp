#include <df_report/millis.hpp>

#include <charconv>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace df_report {
namespace {

// Zero-padded to at least width digits. Written by hand: every parsed line needs one text, and a
// general formatter costs ten times as much as the date conversion.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    char digits[20];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<std::size_t>(end - digits);
    if (length < width) out.append(width - length, '0');
    out.append(digits, length);
}

}  // namespace

std::int64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::round<std::chrono::milliseconds>(since_epoch).count();
}

std::string ms_text(std::int64_t ms) {
    // Floor division, so that times before the epoch keep a millisecond part in 0..999.
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        seconds -= 1;
        millis += 1000;
    }
    // gmtime_r covers the whole range of 64-bit milliseconds (std::chrono's calendar stops at year
    // 32767) and needs no locale or time zone.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) {
        throw std::out_of_range("millisecond time " + std::to_string(ms) + " has no calendar date");
    }
    const std::int64_t year = std::int64_t{utc.tm_year} + 1900;
    std::string text;
    text.reserve(24);
    if (year < 0) text += '-';
    append_padded(text, year < 0 ? -year : year, 4);
    text += '-';
    append_padded(text, utc.tm_mon + 1, 2);
    text += '-';
    append_padded(text, utc.tm_mday, 2);
    text += ' ';
    append_padded(text, utc.tm_hour, 2);
    text += ':';
    append_padded(text, utc.tm_min, 2);
    text += ':';
    append_padded(text, utc.tm_sec, 2);
    text += '.';
    append_padded(text, millis, 3);
    return text;
}

}  // namespace df_report
