#pragma once
// Fixed settings of the simulated anchors and tag: link speeds, time steps and identity texts.

#include <array>
#include <chrono>
#include <string_view>

namespace anchorsim {

using namespace std::chrono_literals;

// Destination port of the UDP reports unless the command line names another.
inline constexpr int kDefaultUdpPort = 54444;

inline constexpr int ANCHOR_BAUDRATE = 460800;
// Also ends a command line that has no line feed: the server's commands end with CR alone.
inline constexpr std::chrono::milliseconds DEFAULT_READ_TIMEOUT = 25ms;
// Bound on one serial write or flush, so that a peer holding flow control back cannot hold the
// tags lock (and with it the tag and every other anchor) for good.
inline constexpr std::chrono::seconds kSerialWriteTimeout = 1s;

inline constexpr std::chrono::milliseconds TAG_DELAY_PER_UPDATE = 25ms;
// Wait after each pass of reports of one anchor.
inline constexpr std::chrono::milliseconds kReportPause = 50ms;
inline constexpr std::chrono::seconds kMainLoopPeriod = 60s;

inline constexpr std::string_view MODULE_NAME = "TALO-K220";
inline constexpr std::string_view FIRMWARE_VERSION = "0.1.0-001";
inline constexpr std::string_view QELVAR_OUI = "02F1A7";
inline constexpr std::string_view kManufacturer = "qelvar";
inline constexpr std::string_view kFirmwareBuild = "TALO-K220-0.1.0-001-0-g259e42c3";

// Facing bearings of the anchors by creation number modulo 4: each of the first four looks at
// the centre of the unit square from its corner.
inline constexpr std::array<int, 4> NORMAL_ANGLES_AZ = {45, 315, 135, 225};

// Coordinate differences below this count as zero in the report computation.
inline constexpr double CLOSE_DISTANCE = 0.00001;

}  // namespace anchorsim
