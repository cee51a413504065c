#pragma once
// The reading loop's failure lines on standard output, folded: a dead serial anchor or a missing
// UDP receiver fails on every pass (hundreds of times a second), so the first occurrence of a
// failure of one source is printed at once and its repeats at most once per second, with their
// count.

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <qelvar_serial/clock.hpp>

namespace app {

class failure_log {
  public:
    // `out` must outlive the log; defaults to standard output and the steady clock.
    explicit failure_log(std::shared_ptr<qelvar_serial::Clock> clock = nullptr,
                         std::ostream* out = nullptr);

    // One failure of `source` (an anchor's MAC text or port name, "UDP"). Prints
    // "source: failure" the first time, then, once a second has passed since the last line of the
    // same source and failure, "source: failure (repeated N times)" with the repeats since then.
    void report(std::string_view source, std::string_view failure);

  private:
    struct entry {
        qelvar_serial::Clock::time_point last_printed;
        std::size_t repeats = 0;
    };

    std::shared_ptr<qelvar_serial::Clock> clock_;
    std::ostream* out_;
    std::map<std::pair<std::string, std::string>, entry, std::less<>> entries_;
};

}  // namespace app
