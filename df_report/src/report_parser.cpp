// Reading a +UUDF line: only the first colon separates the head (which must contain the marker,
// so noise before it is tolerated) from the comma-separated fields; fields are not trimmed. The
// line is split into views of at most twelve fields, and numbers go through std::from_chars.

#include <df_report/report_parser.hpp>

#include <algorithm>
#include <array>
#include <string>

#include <df_report/azimuth.hpp>
#include <df_report/mac.hpp>
#include <df_report/millis.hpp>

#include "number_fields.hpp"

namespace df_report {
namespace {

constexpr std::string_view kMarker = "+UUDF";
constexpr std::size_t kRequiredFields = 7;
constexpr std::size_t kKnownFields = 12;
constexpr std::int64_t kNoTime = -1;
constexpr double kNoPosition = -1.0;

// One pass, like a plain replace: pairs only, and a pair that the removal brings together stays.
std::string without_line_ends(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    std::size_t pos = 0;
    for (auto found = line.find("\r\n"); found != std::string_view::npos;
         found = line.find("\r\n", pos)) {
        text.append(line.substr(pos, found - pos));
        pos = found + 2;
    }
    text.append(line.substr(pos));
    return text;
}

struct Fields {
    std::array<std::string_view, kKnownFields> text;
    std::size_t count = 0;  // counts only up to kKnownFields; later fields are ignored

    bool has(std::size_t index) const { return index < count; }
    std::string_view operator[](std::size_t index) const { return has(index) ? text[index] : ""; }
};

Fields split_fields(std::string_view rest) {
    Fields fields;
    std::size_t start = 0;
    while (fields.count < kKnownFields) {
        const auto comma = rest.find(',', start);
        fields.text[fields.count++] = rest.substr(start, comma - start);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

// A line without its CR LF pairs; `cleaned` holds the text when pairs had to go.
std::string_view cleaned_line(std::string_view received, std::string& cleaned) {
    if (received.find("\r\n") == std::string_view::npos) return received;
    cleaned = without_line_ends(received);
    return cleaned;
}

// The fields of a line that has the marker before its first colon and at least the required
// fields; nothing for any other line.
std::optional<Fields> report_fields(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (line.substr(0, colon).find(kMarker) == std::string_view::npos) return std::nullopt;
    const Fields fields = split_fields(line.substr(colon + 1));
    if (fields.count < kRequiredFields) return std::nullopt;
    return fields;
}

template <typename Clock>
std::optional<report> parse(std::string_view received, Clock receive_time) {
    std::string cleaned;
    const std::string_view line = cleaned_line(received, cleaned);
    const auto found = report_fields(line);
    if (!found) return std::nullopt;
    const Fields& fields = *found;

    std::string anchor_id(fields[6]);
    std::erase(anchor_id, '"');
    if (!is_anchor_id(anchor_id)) return std::nullopt;

    using detail::decimal_field;
    using detail::integer_field;
    const std::int64_t sent_ms =
        fields[8].empty() ? kNoTime : integer_field(8, "timestamp_sent_utc_ms", fields[8]);
    const double act_x = fields.has(10) ? decimal_field(10, "act_x", fields[10]) : kNoPosition;
    const double act_y = fields.has(11) ? decimal_field(11, "act_y", fields[11]) : kNoPosition;

    const std::int64_t rcv_ms = receive_time();

    const std::int64_t rssi = integer_field(1, "rssi", fields[1]);
    const std::int64_t raw_azimuth = integer_field(2, "raw azimuth", fields[2]);
    const std::int64_t elevation = integer_field(3, "angle2", fields[3]);
    const std::int64_t rssi2 = integer_field(4, "rssi2", fields[4]);
    const std::int64_t channel = integer_field(5, "channel", fields[5]);

    report parsed;
    parsed.instance_id = fields[0];
    parsed.rssi = rssi;
    parsed.angle1 = make_phi(static_cast<double>(raw_azimuth), static_cast<double>(elevation));
    parsed.angle2 = elevation;
    parsed.rssi2 = rssi2;
    parsed.channel = channel;
    parsed.anchor_id = mac_text(anchor_id);
    parsed.user_defined_str = fields[7];
    parsed.timestamp_sent_utc_ms = sent_ms;
    parsed.timestamp_sent_utc_str = fields[9];
    parsed.timestamp_rcv_utc_ms = rcv_ms;
    parsed.act_x = act_x;
    parsed.act_y = act_y;
    return parsed;
}

}  // namespace

std::optional<report> parse_df_report(std::string_view line) {
    return parse(line, [] { return now_ms(); });
}

std::optional<report> parse_df_report(std::string_view line, std::int64_t receive_time_ms) {
    return parse(line, [receive_time_ms] { return receive_time_ms; });
}

bool has_report_shape(std::string_view line) {
    std::string cleaned;
    return report_fields(cleaned_line(line, cleaned)).has_value();
}

std::optional<nlohmann::ordered_json> parse_df_urc(std::string_view line) {
    auto parsed = parse_df_report(line);
    if (!parsed) return std::nullopt;
    return parsed->to_json();
}

std::optional<nlohmann::ordered_json> parse_df_urc(std::string_view line,
                                                   std::int64_t receive_time_ms) {
    auto parsed = parse_df_report(line, receive_time_ms);
    if (!parsed) return std::nullopt;
    return parsed->to_json();
}

}  // namespace df_report
