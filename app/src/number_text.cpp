#include "app/number_text.hpp"

#include <cstdio>
#include <cstdlib>

namespace app {

std::string fixed(double value, int decimals) {
    char text[512];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < sizeof text) return std::string(text, length);
    std::string long_text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(long_text.data(), long_text.size(), "%.*f", decimals, value);
    long_text.resize(static_cast<std::size_t>(length));
    return long_text;
}

double round_to(double value, int decimals) {
    return std::strtod(fixed(value, decimals).c_str(), nullptr);
}

}  // namespace app
