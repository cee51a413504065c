#pragma once
// A logger whose records the test can read back, one "LEVEL|message" line each.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

namespace anchorsim_test {

class CapturedLog {
  public:
    explicit CapturedLog(const std::string& name = "anchorsim")
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)),
          logger_(std::make_shared<spdlog::logger>(name, sink_)) {
        sink_->set_pattern("%l|%v");
        logger_->set_level(spdlog::level::trace);
    }

    spdlog::logger& logger() { return *logger_; }
    std::shared_ptr<spdlog::logger> shared() { return logger_; }

    std::vector<std::string> lines() {
        logger_->flush();
        std::vector<std::string> out;
        std::istringstream in(text_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Messages of the records at `level` ("info", "error", "critical", ...).
    std::vector<std::string> messages(const std::string& level) {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.rfind(level + "|", 0) == 0) out.push_back(line.substr(level.size() + 1));
        }
        return out;
    }

  private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace anchorsim_test
