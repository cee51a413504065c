#include <qelvar_serial/serial_stream.hpp>

namespace qelvar_serial {

std::vector<std::string> SerialStream::readlines() {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = readline();
        if (line.empty()) break;
        const bool complete = line.back() == '\n';
        lines.push_back(std::move(line));
        // A line without LF means the read time-out ran out while it came in.
        if (!complete) break;
    }
    return lines;
}

}  // namespace qelvar_serial
