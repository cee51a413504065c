#include "app/http/access_settings.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/ranges.h>
#include <asio/ip/address.hpp>

#include "app/logging.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

std::string folded_text(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool is_listed(const std::vector<std::string>& list, std::string_view text) {
    const std::string folded = folded_text(text);
    return std::find(list.begin(), list.end(), folded) != list.end();
}

bool is_port_number(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.front() == '0') return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    return std::stoul(std::string(text)) <= 65535;
}

// Letters, digits and hyphens in dot-separated labels (a DNS name or dotted IPv4).
bool is_host_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            if (++label > 63) return false;
        } else {
            return false;
        }
    }
    return label > 0;
}

constexpr const char* kHostForm =
    "a host is a name of letters, digits, hyphens and dots, optionally followed by \":<port>\", "
    "without a scheme or a path";

// Why `host` ("name", "name:port", "[v6]" or "[v6]:port") is no host, or nothing when it is one.
std::optional<std::string> host_problem(std::string_view host) {
    if (host.find('*') != std::string_view::npos) return "wildcards are not accepted";
    if (host.find('/') != std::string_view::npos) return kHostForm;
    std::string_view name = host;
    std::optional<std::string_view> port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return "a bracketed IPv6 address lacks its ']'";
        name = host.substr(0, close + 1);
        const auto rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return "only a port may follow the address";
            port = rest.substr(1);
        }
        std::error_code error;
        const auto inner = name.substr(1, name.size() - 2);
        (void)asio::ip::make_address_v6(std::string(inner), error);
        if (error) return "not an IPv6 address between the brackets";
    } else {
        if (const auto colon = host.find(':'); colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
        }
        if (!is_host_name(name)) return kHostForm;
    }
    if (port && !is_port_number(*port)) return "the port is not a number from 1 to 65535";
    return std::nullopt;
}

std::optional<std::string> origin_problem(std::string_view origin) {
    if (origin.find('*') != std::string_view::npos) return "wildcards are not accepted";
    const std::string folded = folded_text(origin);
    const auto separator = folded.find("://");
    const std::string_view scheme = std::string_view(folded).substr(0, separator);
    if (separator == std::string::npos || (scheme != "http" && scheme != "https")) {
        return "an origin starts with http:// or https://";
    }
    if (const auto problem = host_problem(origin.substr(separator + 3))) {
        return "an origin is scheme://host[:port] without a path or a trailing slash (" + *problem +
               ")";
    }
    return std::nullopt;
}

[[noreturn]] void refuse_setting(const char* key, const std::string& why) {
    throw std::invalid_argument(std::string("config.json: \"") + key + "\" " + why);
}

std::vector<std::string> text_list(const ordered_json& config, const char* key) {
    std::vector<std::string> texts;
    const auto found = config.find(key);
    if (found == config.end()) return texts;
    if (!found->is_array()) refuse_setting(key, "is not a list of texts");
    for (const auto& entry : *found) {
        if (!entry.is_string())
            refuse_setting(key, "holds " + entry.dump() + ", which is not a text");
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

std::vector<std::string> checked_list(const ordered_json& config, const char* key,
                                      std::optional<std::string> (*problem)(std::string_view)) {
    std::vector<std::string> entries = text_list(config, key);
    for (auto& entry : entries) {
        if (const auto why = problem(entry)) refuse_setting(key, "holds '" + entry + "': " + *why);
        entry = folded_text(entry);
    }
    return entries;
}

}  // namespace

bool access_settings::is_allowed_host(std::string_view host) const {
    return is_listed(allowed_hosts, host);
}

bool access_settings::is_allowed_origin(std::string_view origin) const {
    return is_listed(allowed_origins, origin);
}

bool access_settings::is_trusted_proxy(std::string_view address) const {
    return !address.empty() && std::find(trusted_proxies.begin(), trusted_proxies.end(), address) !=
                                   trusted_proxies.end();
}

std::string normalized_address(std::string_view text) {
    std::error_code error;
    const auto address = asio::ip::make_address(std::string(text), error);
    if (error) return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

access_settings access_settings_from_config(const ordered_json& config) {
    access_settings settings;
    settings.allowed_hosts = checked_list(config, "allowed_hosts", host_problem);
    settings.allowed_origins = checked_list(config, "allowed_origins", origin_problem);
    for (const auto& entry : text_list(config, "trusted_proxies")) {
        const std::string address = normalized_address(entry);
        if (address.empty()) {
            refuse_setting(
                "trusted_proxies",
                "holds '" + entry + "', which is not one IP address (no names, no ranges)");
        }
        settings.trusted_proxies.push_back(address);
    }
    if (const auto found = config.find("read_only_remote"); found != config.end()) {
        if (!found->is_boolean()) refuse_setting("read_only_remote", "is not true or false");
        settings.read_only_remote = found->get<bool>();
    }
    if (settings.read_only_remote && settings.trusted_proxies.empty()) {
        refuse_setting(
            "read_only_remote",
            "is true but \"trusted_proxies\" is empty: name the proxy's address there, or no "
            "request counts as coming through it");
    }
    return settings;
}

void log_access_settings(const access_settings& settings) {
    const auto log = console_logger("routes");
    if (!settings.allowed_hosts.empty()) {
        log->info("Hosts that name this server besides the loopback names: {}",
                  fmt::join(settings.allowed_hosts, ", "));
    }
    if (!settings.allowed_origins.empty()) {
        log->info("Origins that count as this server's own: {}",
                  fmt::join(settings.allowed_origins, ", "));
    }
    if (!settings.trusted_proxies.empty()) {
        log->info("Forwarded headers are read from the proxies {}",
                  fmt::join(settings.trusted_proxies, ", "));
    }
    if (settings.read_only_remote) {
        log->info("Requests through a trusted proxy may read and stream but change nothing");
        if (settings.is_trusted_proxy("127.0.0.1")) {
            log->warn(
                "\"trusted_proxies\" holds 127.0.0.1, so a browser on this computer counts as "
                "remote and is read-only too; let the proxy connect from an address of its own "
                "(nginx: proxy_bind 127.0.0.2)");
        }
    }
}

}  // namespace app
