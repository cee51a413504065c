#include "http/forwarded_headers.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace app {
namespace {

std::string_view without_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lower_case(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// `text` split at each `separator` outside double quotes.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == separator) {
            parts.push_back(without_blanks(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(without_blanks(text.substr(start)));
    return parts;
}

std::string unquoted(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string result;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        result += value[i];
    }
    return result;
}

// One element of Forwarded ("for=...;proto=...;host=..."), by parameter name in lower case.
struct forwarded_element {
    std::optional<std::string> for_value, proto, host;
};

std::vector<forwarded_element> forwarded_elements(std::string_view header) {
    std::vector<forwarded_element> elements;
    for (const auto element : split_outside_quotes(header, ',')) {
        forwarded_element parsed;
        for (const auto pair : split_outside_quotes(element, ';')) {
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string name = lower_case(without_blanks(pair.substr(0, equals)));
            std::string value = unquoted(without_blanks(pair.substr(equals + 1)));
            if (name == "for") parsed.for_value = std::move(value);
            if (name == "proto") parsed.proto = std::move(value);
            if (name == "host") parsed.host = std::move(value);
        }
        elements.push_back(std::move(parsed));
    }
    return elements;
}

// The address in a client entry: "192.0.2.7", "192.0.2.7:4711", "2001:db8::7",
// "[2001:db8::7]:4711"; empty when it holds none.
std::string entry_address(std::string_view entry) {
    entry = without_blanks(entry);
    if (!entry.empty() && entry.front() == '[') {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) return {};
        return normalized_address(entry.substr(1, close - 1));
    }
    if (std::count(entry.begin(), entry.end(), ':') == 1) entry = entry.substr(0, entry.find(':'));
    return normalized_address(entry);
}

std::optional<std::string> client_of(const std::vector<std::string>& entries,
                                     const access_settings& settings) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string address = entry_address(*entry);
        if (address.empty()) return std::nullopt;
        if (!settings.is_trusted_proxy(address)) return address;
    }
    // Every hop a trusted proxy: the first of them spoke to the client.
    if (!entries.empty()) return entry_address(entries.front());
    return std::nullopt;
}

std::optional<std::string> checked_proto(std::optional<std::string> proto) {
    if (!proto) return std::nullopt;
    std::string folded = lower_case(without_blanks(*proto));
    if (folded != "http" && folded != "https") return std::nullopt;
    return folded;
}

// The last entry of a list, the one the nearest proxy wrote; nothing when that is empty.
std::optional<std::string> last_entry(const std::optional<std::string>& list) {
    if (!list) return std::nullopt;
    const auto entries = split_outside_quotes(*list, ',');
    if (entries.back().empty()) return std::nullopt;
    return std::string(entries.back());
}

}  // namespace

forwarded_request read_forwarded(const forwarded_headers& headers,
                                 const access_settings& settings) {
    forwarded_request request;
    if (headers.x_forwarded_proto || headers.x_forwarded_host || headers.x_forwarded_for) {
        // The X-Forwarded family alone: a Forwarded header beside it may be the client's own.
        request.proto = checked_proto(last_entry(headers.x_forwarded_proto));
        request.host = last_entry(headers.x_forwarded_host);
        if (headers.x_forwarded_for) {
            std::vector<std::string> entries;
            for (const auto entry : split_outside_quotes(*headers.x_forwarded_for, ','))
                entries.emplace_back(entry);
            request.client = client_of(entries, settings);
        }
        return request;
    }
    if (!headers.forwarded) return request;
    const auto elements = forwarded_elements(*headers.forwarded);
    request.proto = checked_proto(elements.back().proto);
    if (elements.back().host && !elements.back().host->empty()) request.host = elements.back().host;
    std::vector<std::string> entries;
    for (const auto& element : elements) entries.push_back(element.for_value.value_or(""));
    request.client = client_of(entries, settings);
    return request;
}

}  // namespace app
