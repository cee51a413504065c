#pragma once
// Figures of the engine log and the dump log together, for the health reports: records that
// never reached a file (writer too far behind, disk full, failed write) and bytes written, since
// the server started. Safe to call from any thread.

#include <cstdint>

namespace app {

std::uint64_t log_records_dropped();
std::uint64_t log_bytes_written();

}  // namespace app
