#pragma once
// Where the simulated network anchors' report lines go: UDP datagrams, or an MQTT broker.

#include <string_view>

namespace anchorsim {

class ReportSink {
  public:
    virtual ~ReportSink() = default;
    // One report line; throws when it cannot be handed on. Safe from several threads.
    virtual void send(std::string_view line) = 0;
};

}  // namespace anchorsim
