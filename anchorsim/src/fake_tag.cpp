#include <anchorsim/fake_tag.hpp>

#include <anchorsim/addresses.hpp>
#include <anchorsim/constants.hpp>

#include <chrono>

#include <fmt/format.h>
#include <df_report/two_significant.hpp>

namespace anchorsim {
namespace {

constexpr double kStepSeconds = std::chrono::duration<double>(TAG_DELAY_PER_UPDATE).count();

// Keeps the coordinate where it was and reverses the step when the step would leave [0, 1].
void step_axis(double& position, double& step) {
    const double next = position + step;
    if (next < 0.0 || next > 1.0) {
        step = -step;
    } else {
        position = next;
    }
}

}  // namespace

FakeTag::FakeTag(int number, double start_x, double start_y, double start_z, double sx, double sy,
                 double sz)
    : tag_number(number),
      mac(tag_mac(number)),
      raw_x(start_x),
      raw_y(start_y),
      raw_z(start_z),
      raw_speed_x(sx),
      raw_speed_y(sy),
      raw_speed_z(sz),
      x(start_x),
      y(start_y),
      z(start_z),
      speed_x(sx * kStepSeconds),
      speed_y(sy * kStepSeconds),
      speed_z(sz * kStepSeconds) {}

void FakeTag::update() {
    step_axis(x, speed_x);
    step_axis(y, speed_y);
    step_axis(z, speed_z);
}

std::string FakeTag::speed_text() const {
    using df_report::two_significant;
    return fmt::format("Tag {}: Normalized speed: ({}, {}, {})", mac, two_significant(speed_x),
                       two_significant(speed_y), two_significant(speed_z));
}

std::string FakeTag::csv_row() const {
    using df_report::two_significant;
    return fmt::format("{},{},{},{}", mac, two_significant(x), two_significant(y),
                       two_significant(z));
}

}  // namespace anchorsim
