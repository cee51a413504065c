#pragma once
// Error records that report a failure carry its details after the message.

#include <exception>
#include <string>

namespace anchorsim {

// The failure's kind, for the details: "qelvar_serial::WriteTimeout".
std::string failure_kind(const std::exception& failure);

// message + " [" + kind + "]"
std::string with_details(const std::string& message, const std::exception& failure);

}  // namespace anchorsim
