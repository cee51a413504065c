#pragma once
// Where the health figures read the log writer's counts: the records it dropped (full disk, failed
// writes) and the bytes it wrote. The log writer installs its functions at start-up; until then,
// or when none is installed, both counts are 0. The functions are called from request handlers,
// so they must be cheap and safe from any thread.

#include <cstdint>
#include <functional>

namespace app {

using log_count_function = std::function<std::uint64_t()>;

// Installs the functions; an empty function reads as 0.
void set_log_counter_source(log_count_function records_dropped, log_count_function bytes_written);

std::uint64_t log_records_dropped_count();
std::uint64_t log_bytes_written_count();

}  // namespace app
