#include "app/log_counters.hpp"

#include <lsq_locator/lsq_locator.hpp>

#include "app/dump_log.hpp"

namespace app {

std::uint64_t log_records_dropped(const dump_log& dump) {
    return lsq_locator::engine_log_figures().records_dropped + dump.figures().records_dropped;
}

std::uint64_t log_bytes_written(const dump_log& dump) {
    return lsq_locator::engine_log_figures().bytes_written + dump.figures().bytes_written;
}

}  // namespace app
