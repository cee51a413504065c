#pragma once
// Backslash escape sequences in received command lines, read as the AT responder sees them.

#include <stdexcept>
#include <string>
#include <string_view>

namespace anchorsim {

// A backslash at the end of the text, or "\x" without two hexadecimal digits.
class EscapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bytes become characters one for one; then \\ \' \" \a \b \f \n \r \t \v and \xHH are
// replaced by the characters they name. A backslash before any other character stays as it is,
// with that character. Throws EscapeError for a malformed sequence.
std::string interpret_escapes(std::string_view bytes);

}  // namespace anchorsim
