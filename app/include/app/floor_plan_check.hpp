#pragma once
// Which anchors of the anchor list a floor plan of a given size leaves out, and the floor-plan
// endpoints' reading of sizes that arrive as JSON numbers or as decimal text.

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

// One entry per anchor of the list, in list order, that lies beyond size_x (tested first) or
// size_y metres, or that has no configuration: {"com": its MAC text, "x", "y": the configuration's
// values as stored (-1 and -1 when unconfigured), "message"}. Each message is logged as a warning
// under "routes". Negative positions are not tested. Throws when a configuration lacks "x" or "y"
// or holds no number there.
nlohmann::ordered_json check_floor_plan(double size_x, double size_y);

// A JSON number, or a text holding a decimal number (blanks around it allowed), as a finite real
// number. Throws std::invalid_argument naming `what` otherwise.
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
        if (error != std::errc() || stop != end) {
            throw std::invalid_argument(std::string(what) + " is not a number: '" + text + "'");
        }
    } else {
        throw std::invalid_argument(std::string(what) + " is not a number: " + value.dump());
    }
    // A NaN passes every size check and would be written to "config.json" as null.
    if (!std::isfinite(number)) {
        throw std::invalid_argument(std::string(what) + " is not a finite number");
    }
    return number;
}

}  // namespace app
