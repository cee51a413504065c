#pragma once
// Figures of the engine log and a pipeline's dump log together, for the health reports: records
// that never reached a file (writer too far behind, disk full, failed write) and bytes written,
// since the server started. Safe to call from any thread.

#include <cstdint>

#include "app/dump_log.hpp"

namespace app {

std::uint64_t log_records_dropped(const dump_log& dump);
std::uint64_t log_bytes_written(const dump_log& dump);

}  // namespace app
