#pragma once
// The clients of the position streams ("/ws/angles", "/ws/positions", "/ws/tracks") and of the
// broker's publisher together: while any is connected, direction finding is on; the last one to
// leave switches it off. io thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/web_application.hpp"

namespace app {

class stream_clients {
  public:
    explicit stream_clients(web_application& web) : web_(web) {}

    // A client connected to `endpoint` (its path, for the log): switches direction finding on,
    // at every connect, so anchors added since the first client and a loop stopped by a reset
    // start again.
    void joined(const char* endpoint);
    // A client left; the last one to leave switches direction finding off.
    void left(const char* endpoint);
    // The same for a holder that is no stream client (the broker's publisher): it keeps direction
    // finding on but is not counted in "ws_clients".
    void held(const char* endpoint);
    void released(const char* endpoint);
    // Switches direction finding on again when the link or the anchor list changed since it was
    // last switched on while clients are connected. Called at each stream tick.
    void follow_link_changes(const char* endpoint);

    std::size_t count() const { return count_; }

  private:
    // What direction finding was switched on for.
    struct link_state {
        bool serial = false;
        bool udp = false;
        std::uint64_t anchors_generation = 0;

        static link_state now(const pipeline& state);
        bool operator==(const link_state&) const = default;
    };

    void switch_on(const char* endpoint);
    void post_to_link_worker(void (*job)(pipeline&), const char* endpoint, const char* what);

    web_application& web_;
    std::size_t count_ = 0;
    link_state switched_on_for_;
};

}  // namespace app
