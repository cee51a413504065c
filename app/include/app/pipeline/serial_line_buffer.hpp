#pragma once
// Reassembles report lines from the pieces a serial channel hands out: a read that runs into the
// port's read time-out returns the part of a line that has arrived so far, and the rest comes with
// a later read. Only complete lines (ended by LF, or CR LF) are handed on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app {

class serial_line_buffer {
  public:
    // A partial line longer than this is no report; it is dropped rather than grown without bound.
    static constexpr std::size_t kMaxLineLength = 4096;

    // Takes one read's bytes (up to and including an LF, or a piece without one). Returns the
    // completed line, stripped of surrounding white space, once its LF has come; nothing while the
    // line is still incomplete.
    std::optional<std::string> add(std::string_view piece);

    // Drops a partial line (its rest will not come: the channel's input was discarded).
    void clear() { pending_.clear(); }
    bool holds_partial_line() const { return !pending_.empty(); }

  private:
    std::string pending_;
};

}  // namespace app
