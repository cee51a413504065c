#include <qelvar_serial/clock.hpp>

#include <thread>

namespace qelvar_serial {
namespace {

class SteadyClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration how_long) override { std::this_thread::sleep_for(how_long); }
};

}  // namespace

std::shared_ptr<Clock> real_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace qelvar_serial
