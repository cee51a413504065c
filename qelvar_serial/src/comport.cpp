#include <qelvar_serial/comport.hpp>

#include <qelvar_serial/serial_error.hpp>
#include <qelvar_serial/serial_port.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>

#if defined(__unix__) || defined(__APPLE__)
#include <glob.h>
#endif

namespace qelvar_serial::comport {
namespace {

#if defined(__unix__) || defined(__APPLE__)
// Matches of one pattern, sorted; a pattern that matches nothing adds nothing.
void append_matches(const std::string& pattern, std::vector<std::string>& names) {
    glob_t found{};
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) names.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
}
#endif

std::vector<std::string> candidates_from(std::string_view patterns) {
    std::vector<std::string> names;
    while (!patterns.empty()) {
        const auto cut = patterns.find(':');
        const std::string pattern(patterns.substr(0, cut));
        patterns = cut == std::string_view::npos ? std::string_view{} : patterns.substr(cut + 1);
        if (pattern.empty()) continue;
#if defined(__unix__) || defined(__APPLE__)
        append_matches(pattern, names);
#else
        names.push_back(pattern);
#endif
    }
    return names;
}

std::vector<std::string> platform_candidates() {
#if defined(__linux__) || defined(__CYGWIN__)
    return candidates_from("/dev/tty[A-Za-z]*");
#elif defined(__APPLE__)
    return candidates_from("/dev/tty.*");
#elif defined(_WIN32)
    std::vector<std::string> names;
    for (int number = 1; number <= 256; ++number) names.push_back("COM" + std::to_string(number));
    return names;
#else
    throw SerialError("Unsupported platform");
#endif
}

}  // namespace

std::vector<std::string> serial_ports() {
    const char* override_patterns = std::getenv(kPortsVariable);
    const std::vector<std::string> candidates =
        override_patterns != nullptr && *override_patterns != '\0'
            ? candidates_from(override_patterns)
            : platform_candidates();

    std::vector<std::string> openable;
    for (const auto& name : candidates) {
        if (std::find(openable.begin(), openable.end(), name) != openable.end()) continue;
        try {
            open_serial_port(name, SerialSettings{})->close();
            openable.push_back(name);
        } catch (const std::exception&) {
            // Held elsewhere, absent or not a terminal: not a port to offer.
        }
    }
    return openable;
}

}  // namespace qelvar_serial::comport
