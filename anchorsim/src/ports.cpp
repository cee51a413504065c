#include <anchorsim/ports.hpp>

#include <charconv>
#include <optional>
#include <stdexcept>

namespace anchorsim {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

void remove_all(std::string& text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}

// A whole decimal integer with optional blanks around it and an optional sign.
std::optional<int> decimal(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string serial_port_pattern() {
#if defined(_WIN32)
    return "COM9";
#elif defined(__linux__) || defined(__CYGWIN__)
    return "/dev/ttyS9";
#elif defined(__APPLE__)
    return "/dev/tty9";
#else
    throw std::runtime_error("Unsupported platform");
#endif
}

bool port_matches(std::string_view name, std::string_view pattern) {
    return name != pattern && name.find(pattern) != std::string_view::npos;
}

int port_number(std::string_view name) {
    std::string rest = upper(name);
    for (std::string_view prefix : {"COM", "/DEV/TTYS", "/DEV/TTY"}) remove_all(rest, prefix);
    if (const auto number = decimal(rest)) return *number;
    // Links such as <folder>/dev/ttyS91 keep their folder in front of the number.
    const auto digits = name.find_last_not_of("0123456789") + 1;
    if (const auto number = decimal(name.substr(digits))) return *number;
    throw std::invalid_argument("no port number in '" + std::string(name) + "'");
}

std::string no_ports_message(const std::vector<std::string>& ports) {
    std::string listed;
    for (const auto& port : ports) {
        if (!listed.empty()) listed += ", ";
        listed += "'" + port + "'";
    }
    return "No valid comports found in [" + listed + "]";
}

}  // namespace anchorsim
