#pragma once
// The one datagram socket through which all UDP anchors send their report lines.

#include <anchorsim/report_sink.hpp>

#include <string>
#include <string_view>

namespace anchorsim {

class UdpSender : public ReportSink {
  public:
    // host: an IPv4 address or a name that resolves to one. Connects the socket, so that a later
    // send fails when the destination answered "port unreachable". Throws std::system_error or
    // std::runtime_error when the socket cannot be made or connected.
    UdpSender(const std::string& host, int port);
    ~UdpSender() override;
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // One datagram; throws std::system_error when it is not sent. Safe from several threads.
    void send(std::string_view bytes) override;

  private:
    int fd_ = -1;
};

}  // namespace anchorsim
