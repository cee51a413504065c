#include "app/session_key.hpp"

#include <cstdlib>
#include <random>

#include "app/logging.hpp"

namespace app {

std::string session_key_from_environment() {
    if (const char* key = std::getenv(SESSION_KEY_VARIABLE); key != nullptr && *key != '\0') {
        return key;
    }
    console_logger("routes")->info("{} is not set: sessions are signed with a key of this process",
                                   SESSION_KEY_VARIABLE);
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 16; ++i) {
        const auto word = random();
        for (int nibble = 0; nibble < 8; ++nibble)
            key.push_back(kHex[(word >> (4 * nibble)) & 0xF]);
    }
    return key;
}

}  // namespace app
