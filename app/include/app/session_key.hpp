#pragma once
// The web application's session-signing key. It has no built-in value: it comes from the
// environment variable AOA_SESSION_KEY or, when that is unset or empty, is drawn at random for
// the life of the process (sessions then do not survive a restart). Never log or send it.

#include <string>

namespace app {

inline constexpr const char* SESSION_KEY_VARIABLE = "AOA_SESSION_KEY";

std::string session_key_from_environment();

}  // namespace app
