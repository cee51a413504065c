#include "app/pipeline/serial_line_buffer.hpp"

namespace app {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::string strip(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::string> serial_line_buffer::add(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    if (piece.back() != '\n') {
        if (pending_.size() + piece.size() > kMaxLineLength) {
            pending_.clear();
        } else {
            pending_.append(piece);
        }
        return std::nullopt;
    }
    if (pending_.empty()) return strip(piece);
    pending_.append(piece);
    std::string line = strip(pending_);
    pending_.clear();
    return line;
}

}  // namespace app
