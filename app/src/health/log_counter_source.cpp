#include "app/log_counter_source.hpp"

#include <mutex>
#include <utility>

namespace app {
namespace {

struct source {
    std::mutex mutex;
    log_count_function records_dropped;
    log_count_function bytes_written;
};

source& the_source() {
    static source instance;
    return instance;
}

std::uint64_t read(log_count_function source::*which) {
    auto& installed = the_source();
    log_count_function function;
    {
        std::lock_guard lock(installed.mutex);
        function = installed.*which;
    }
    return function ? function() : 0;
}

}  // namespace

void set_log_counter_source(log_count_function records_dropped, log_count_function bytes_written) {
    auto& installed = the_source();
    std::lock_guard lock(installed.mutex);
    installed.records_dropped = std::move(records_dropped);
    installed.bytes_written = std::move(bytes_written);
}

std::uint64_t log_records_dropped_count() {
    return read(&source::records_dropped);
}

std::uint64_t log_bytes_written_count() {
    return read(&source::bytes_written);
}

}  // namespace app
