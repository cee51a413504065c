#include "app/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

namespace app {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void write_all(int fd, std::string_view bytes, const std::string& name) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno("write " + name);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The rename is only durable once the folder entry itself reached the disk.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// What mkostemp makes of the pattern ".<name>.XXXXXX": six letters or digits after the prefix.
bool is_temporary_of(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
    }
    return true;
}

// A process killed between creating its temporary file and the rename leaves the file behind;
// without this every crash would add one more.
void remove_leftover_temporaries(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!is_temporary_of(entry->path().filename().string(), prefix)) continue;
        std::error_code ignored;
        if (entry->is_regular_file(ignored)) std::filesystem::remove(entry->path(), ignored);
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = "." + path.filename().string() + ".";
    remove_leftover_temporaries(folder, prefix);
    std::string temp_name = (folder / (prefix + "XXXXXX")).string();

    const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0) throw_errno("create a temporary file for " + path.string());
    bool fd_open = true;
    try {
        struct stat old_file {};
        const mode_t mode =
            ::stat(path.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : 0644;
        if (::fchmod(fd, mode) != 0) throw_errno("chmod " + temp_name);
        write_all(fd, bytes, temp_name);
        if (::fsync(fd) != 0) throw_errno("fsync " + temp_name);
        fd_open = false;
        if (::close(fd) != 0) throw_errno("close " + temp_name);
    } catch (...) {
        if (fd_open) ::close(fd);
        ::unlink(temp_name.c_str());
        throw;
    }
    if (::rename(temp_name.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp_name.c_str());
        throw std::system_error(error, std::generic_category(), "rename over " + path.string());
    }
    sync_folder(folder);
}

}  // namespace app
