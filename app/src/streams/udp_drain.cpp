#include "app/streams/udp_drain.hpp"

#include <exception>
#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "app/logging.hpp"

namespace app {
namespace {

class udp_drain : public std::enable_shared_from_this<udp_drain> {
  public:
    explicit udp_drain(web_application& web) : web_(web), timer_(web.io_context()) {}

    void schedule() {
        timer_.expires_after(kUdpDrainPeriod);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error) return;
            self->post_drain();
            self->schedule();
        });
    }

  private:
    void post_drain() {
        // One drain queued at a time: a busy link worker (a long scan) gets no pile of them.
        if (queued_) return;
        queued_ = true;
        web_.worker().post([self = shared_from_this()] {
            self->drain();
            asio::post(self->web_.io_context(), [self] { self->queued_ = false; });
        });
    }

    // Link worker.
    void drain() {
        pipeline& state = web_.pipeline();
        if (state.df_thread_running) return;
        const auto receiver = state.udp_receiver();
        if (!receiver || !receiver->running()) return;
        try {
            receiver->discard_waiting();
        } catch (const std::exception& error) {
            // Closed meanwhile by a link switch: the next turn finds the new receiver.
            console_logger("routes")->debug("UDP drain: {}", error.what());
        }
    }

    web_application& web_;
    asio::steady_timer timer_;
    bool queued_ = false;  // io thread only
};

}  // namespace

void start_udp_drain(web_application& web) {
    std::make_shared<udp_drain>(web)->schedule();
}

}  // namespace app
