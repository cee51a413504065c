#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "buffered_log/log_file.hpp"

namespace buffered_log {
namespace {

class posix_log_file final : public log_file {
  public:
    ~posix_log_file() override { close(); }

    bool open(const std::filesystem::path& path) override {
        close();
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }

    bool is_open() const override { return fd_ >= 0; }

    std::size_t write(std::string_view bytes) override {
        std::size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        return done;
    }

    void truncate(std::uint64_t size) override {
        if (fd_ < 0) return;
        // A failure leaves a cut record in the file; nothing better can be done about it here.
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET);
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<log_file> make_posix_log_file() {
    return std::make_unique<posix_log_file>();
}

}  // namespace buffered_log
