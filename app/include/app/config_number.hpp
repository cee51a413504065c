#pragma once
// The one reading rule for numbers that arrive as JSON: a JSON number, or a text holding a decimal
// number (blanks around it allowed), and finite either way. Anchor configuration records, cloud
// anchor records and the floor-plan sizes are all read by it.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

// `value` as a finite real number. Throws std::invalid_argument naming `what` otherwise.
template <typename Json>
double real_number(const Json& value, std::string_view what) {
    double number = 0.0;
    if (value.is_number()) {
        number = value.template get<double>();
    } else if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        const auto first = text.find_first_not_of(" \t\r\n");
        const auto last = text.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) {
            throw std::invalid_argument(std::string(what) + " is an empty text");
        }
        const char* begin = text.data() + first;
        const char* end = text.data() + last + 1;
        if (*begin == '+') ++begin;  // from_chars takes no plus sign
        const auto [stop, error] = std::from_chars(begin, end, number);
        if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
            throw std::invalid_argument(std::string(what) + " is not a number: '" + text + "'");
        }
        // Out of range: "1e999" overflows to infinity (refused below), "1e-999" underflows to 0.
        if (error == std::errc::result_out_of_range) {
            number = std::strtod(std::string(begin, end).c_str(), nullptr);
        }
    } else {
        throw std::invalid_argument(std::string(what) + " is not a number: " + value.dump());
    }
    // A NaN passes every comparison, fails every solve and would be written to files as null.
    if (!std::isfinite(number)) {
        throw std::invalid_argument(std::string(what) + " is not a finite number");
    }
    return number;
}

// The number under `key` of an anchor configuration (or cloud anchor) record. Throws
// std::runtime_error naming the key when it is missing or not readable as above.
template <typename Json>
double config_number(const Json& config, const char* key) {
    const auto found = config.find(key);
    if (found != config.end()) {
        try {
            return real_number(*found, key);
        } catch (const std::invalid_argument&) {
            // Reported below, as for a missing key.
        }
    }
    throw std::runtime_error(std::string("anchor configuration has no number \"") + key + "\"");
}

// The keys of an anchor configuration record that the server reads as numbers.
inline constexpr const char* kAnchorNumberKeys[] = {
    "x", "y", "z", "azimuthAngle", "tiltAngle", "angleMin", "angleMax"};

// The first of those keys whose value is a number or a decimal text that is not finite ("NaN",
// "Infinity", 1e999), or nothing. Other values are kept as received.
template <typename Json>
std::optional<std::string> non_finite_key(const Json& config) {
    if (!config.is_object()) return std::nullopt;
    for (const char* key : kAnchorNumberKeys) {
        const auto found = config.find(key);
        if (found == config.end()) continue;
        try {
            real_number(*found, key);
        } catch (const std::invalid_argument& error) {
            if (std::string_view(error.what()).ends_with("is not a finite number")) return key;
        }
    }
    return std::nullopt;
}

}  // namespace app
