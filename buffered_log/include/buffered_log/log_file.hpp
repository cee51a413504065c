#pragma once
// The file a log writes into, behind a small interface so that tests can make writes fail.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace buffered_log {

class log_file {
  public:
    virtual ~log_file() = default;

    // Creates the file or empties an existing one, closing any file open before. False when it
    // cannot be opened; the object is then closed.
    virtual bool open(const std::filesystem::path& path) = 0;
    virtual bool is_open() const = 0;
    // Appends `bytes` and returns how many reached the file: all of them, or fewer when a write
    // failed (disk full, file-size limit, I/O error).
    virtual std::size_t write(std::string_view bytes) = 0;
    // Cuts the file back to `size` bytes and continues writing there; used to take a record that
    // was only partly written off again.
    virtual void truncate(std::uint64_t size) = 0;
    virtual void close() = 0;
};

// A plain POSIX file (open with O_TRUNC, write(2), ftruncate(2)). A file-size limit makes writes
// fail only when SIGXFSZ is ignored; otherwise the signal ends the process.
std::unique_ptr<log_file> make_posix_log_file();

}  // namespace buffered_log
