#include <qelvar_serial/posix_serial_stream.hpp>

#include <qelvar_serial/serial_error.hpp>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <poll_deadline/remaining_until.hpp>

namespace qelvar_serial {
namespace {

using poll_deadline::remaining_until;

using std::chrono::steady_clock;

std::string describe(const std::string& what, const std::string& port, int error) {
    return what + " " + port + ": " + std::strerror(error);
}

speed_t speed_of(int baud_rate) {
    switch (baud_rate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
#ifdef B460800
        case 460800:
            return B460800;
#endif
#ifdef B921600
        case 921600:
            return B921600;
#endif
#ifdef B1000000
        case 1000000:
            return B1000000;
#endif
        default:
            return 0;
    }
}

bool means_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// A port that fails half-way through opening is released without undoing what another holder
// set up: TIOCNXCL only when this opener set TIOCEXCL itself.
class OpeningPort {
  public:
    explicit OpeningPort(int fd) : fd_(fd) {}
    ~OpeningPort() {
        if (fd_ < 0) return;
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    OpeningPort(const OpeningPort&) = delete;
    OpeningPort& operator=(const OpeningPort&) = delete;
    void set_exclusive() { exclusive_ = true; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
    bool exclusive_ = false;
};

}  // namespace

PosixSerialStream::PosixSerialStream(std::string port, const SerialSettings& settings)
    : port_(std::move(port)), settings_(settings) {
    const speed_t speed = speed_of(settings_.baud_rate);
    if (speed == 0) {
        throw SerialError("unsupported baud rate " + std::to_string(settings_.baud_rate) + " for " +
                          port_);
    }
    const int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SerialError(describe("could not open", port_, errno));
    OpeningPort opening(fd);

    // flock is per open file description, so it also refuses a second open in this process,
    // and root cannot bypass it the way it bypasses TIOCEXCL.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw SerialError(describe("could not lock", port_, errno));
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) throw SerialError(describe("not a serial port:", port_, errno));
    if (::ioctl(fd, TIOCEXCL) != 0) throw SerialError(describe("could not hold", port_, errno));
    opening.set_exclusive();

    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    if (settings_.rtscts) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads never block in the kernel: every wait goes through ppoll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw SerialError(describe("could not configure", port_, errno));
    }
    fd_ = opening.release();
}

PosixSerialStream::~PosixSerialStream() {
    close();
}

void PosixSerialStream::close() {
    if (fd_ < 0) return;
    // A pty stays alive while its peer holds it; leave it openable for the next user.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

void PosixSerialStream::require_open() const {
    if (fd_ < 0) throw PortNotOpen("port not open: " + port_);
}

std::optional<PosixSerialStream::Deadline> PosixSerialStream::write_deadline() const {
    if (!settings_.write_timeout) return std::nullopt;
    return steady_clock::now() + *settings_.write_timeout;
}

std::string PosixSerialStream::take(std::size_t count) {
    std::string out = pending_.substr(0, count);
    pending_.erase(0, count);
    return out;
}

bool PosixSerialStream::receive_until(Deadline deadline) {
    for (;;) {
        pollfd watch{fd_, POLLIN, 0};
        const timespec wait = remaining_until(deadline);
        const int ready = ::ppoll(&watch, 1, &wait, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SerialError(describe("could not wait for", port_, errno));
        }
        if (ready == 0) return false;
        if (watch.revents & POLLNVAL) throw SerialError("invalid descriptor for " + port_);
        char chunk[4096];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            pending_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        // A terminal that polls readable and gives end of file has hung up.
        if (got == 0) throw PortGone("port gone: " + port_);
        if (means_gone(errno)) throw PortGone(describe("port gone:", port_, errno));
        if (errno != EAGAIN && errno != EINTR) {
            throw SerialError(describe("could not read", port_, errno));
        }
        if (steady_clock::now() >= deadline) return false;
    }
}

std::string PosixSerialStream::read(std::size_t size) {
    require_open();
    const Deadline deadline = steady_clock::now() + settings_.read_timeout;
    while (pending_.size() < size && receive_until(deadline)) {
    }
    return take(size);
}

std::string PosixSerialStream::readline() {
    require_open();
    const Deadline deadline = steady_clock::now() + settings_.read_timeout;
    std::size_t searched = 0;
    for (;;) {
        const auto line_end = pending_.find('\n', searched);
        if (line_end != std::string::npos) return take(line_end + 1);
        searched = pending_.size();
        if (!receive_until(deadline)) return take(pending_.size());
    }
}

std::size_t PosixSerialStream::in_waiting() {
    require_open();
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) {
        throw SerialError(describe("could not query", port_, errno));
    }
    return pending_.size() + static_cast<std::size_t>(queued);
}

void PosixSerialStream::wait_writable(const std::optional<Deadline>& deadline) {
    for (;;) {
        pollfd watch{fd_, POLLOUT, 0};
        timespec wait{};
        if (deadline) wait = remaining_until(*deadline);
        const int ready = ::ppoll(&watch, 1, deadline ? &wait : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SerialError(describe("could not wait for", port_, errno));
        }
        if (ready == 0) throw WriteTimeout("write time-out on " + port_);
        if (watch.revents & (POLLHUP | POLLERR)) throw PortGone("port gone: " + port_);
        if (watch.revents & POLLNVAL) throw SerialError("invalid descriptor for " + port_);
        return;
    }
}

std::size_t PosixSerialStream::write(std::string_view bytes) {
    require_open();
    const auto deadline = write_deadline();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (put >= 0) {
            written += static_cast<std::size_t>(put);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            wait_writable(deadline);
            continue;
        }
        if (means_gone(errno)) throw PortGone(describe("port gone:", port_, errno));
        throw SerialError(describe("could not write", port_, errno));
    }
    return written;
}

void PosixSerialStream::flush() {
    require_open();
    const auto deadline = write_deadline();
    if (!deadline) {
        while (::tcdrain(fd_) != 0) {
            if (errno == EINTR) continue;
            if (means_gone(errno)) throw PortGone(describe("port gone:", port_, errno));
            throw SerialError(describe("could not flush", port_, errno));
        }
        return;
    }
    // tcdrain() has no time-out, and a device that withholds CTS would hold it for good.
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
            if (means_gone(errno)) throw PortGone(describe("port gone:", port_, errno));
            throw SerialError(describe("could not query", port_, errno));
        }
        if (queued == 0) return;
        if (steady_clock::now() >= *deadline) throw WriteTimeout("flush time-out on " + port_);
        const timespec pause{0, 1000000};
        ::ppoll(nullptr, 0, &pause, nullptr);
    }
}

void PosixSerialStream::reset_input() {
    require_open();
    pending_.clear();
    if (::tcflush(fd_, TCIFLUSH) != 0) {
        if (means_gone(errno)) throw PortGone(describe("port gone:", port_, errno));
        throw SerialError(describe("could not discard input of", port_, errno));
    }
}

void PosixSerialStream::reset_output() {
    require_open();
    if (::tcflush(fd_, TCOFLUSH) != 0) {
        if (means_gone(errno)) throw PortGone(describe("port gone:", port_, errno));
        throw SerialError(describe("could not discard output of", port_, errno));
    }
}

}  // namespace qelvar_serial
