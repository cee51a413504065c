#pragma once
// The simulator as a gateway: each report line goes to aoa/<site>/reports/<anchor> on a broker
// (QoS 0; the anchor id as it stands in the report), for servers that take reports from there.

#include <memory>
#include <string>
#include <string_view>

#include <anchorsim/report_sink.hpp>

namespace mqtt_link {
class client;
}

namespace anchorsim {

class MqttReportSender : public ReportSink {
  public:
    // Starts connecting; throws std::runtime_error for a URL that is no broker URL.
    MqttReportSender(const std::string& url, const std::string& site);
    ~MqttReportSender() override;

    void send(std::string_view line) override;

  private:
    std::string site_;
    std::unique_ptr<mqtt_link::client> client_;
};

// The anchor id field of a report line (its 7th field, quotes removed), or "" when it has none.
std::string report_anchor_id(std::string_view line);

}  // namespace anchorsim
