#include "app/pipeline/failure_log.hpp"

#include <chrono>
#include <iostream>

#include "app/logging.hpp"

namespace app {
namespace {

constexpr auto kFoldPeriod = std::chrono::seconds(1);
// Failure texts may carry received values; the table is emptied rather than left to grow.
constexpr std::size_t kMaxEntries = 1024;

}  // namespace

failure_log::failure_log(std::shared_ptr<qelvar_serial::Clock> clock, std::ostream* out)
    : clock_(clock ? std::move(clock) : qelvar_serial::real_clock()),
      out_(out != nullptr ? out : &std::cout) {}

void failure_log::report(std::string_view source, std::string_view failure) {
    const auto now = clock_->now();
    auto key = std::make_pair(std::string(source), std::string(failure));
    auto found = entries_.find(key);
    std::string line = key.first + ": " + key.second;
    if (found == entries_.end()) {
        if (entries_.size() >= kMaxEntries) entries_.clear();
        entries_.emplace(std::move(key), entry{now, 0});
    } else {
        entry& seen = found->second;
        ++seen.repeats;
        if (now - seen.last_printed < kFoldPeriod) return;
        line += " (repeated " + std::to_string(seen.repeats) + " times)";
        seen = entry{now, 0};
    }
    *out_ << escape_control_characters(line) + "\n" << std::flush;
}

}  // namespace app
