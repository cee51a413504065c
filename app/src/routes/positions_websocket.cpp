// "/ws/positions", on the stream endpoint (io thread; each client has its own 0.1 s timer).
// Each client remembers what it was sent. The lean positions are made once per state of the
// coordinate buffer and shared by all clients. A client still busy with its previous message
// skips a tick; its changes wait for the next message, so nothing piles up.
#include "app/routes/positions_websocket.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/pipeline/lean_positions.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "stream_endpoint.hpp"

namespace app {
namespace {

constexpr const char* kPositionsPath = "/ws/positions";

// The lean positions of the coordinate buffer, made once per state of the buffer (its oldest and
// newest list and its size) and shared by every client (io thread only).
class lean_buffer {
  public:
    explicit lean_buffer(const coordinate_buffer& source) : source_(source) {}

    std::shared_ptr<const std::vector<lean_position>> current() {
        const auto lists = source_.copy();
        const result_list_ptr oldest = lists.empty() ? nullptr : lists.front();
        const result_list_ptr newest = lists.empty() ? nullptr : lists.back();
        if (!cached_ || newest != cached_newest_ || oldest != cached_oldest_ ||
            lists.size() != cached_size_) {
            cached_ = std::make_shared<const std::vector<lean_position>>(lean_positions(lists));
            cached_oldest_ = oldest;
            cached_newest_ = newest;
            cached_size_ = lists.size();
        }
        return cached_;
    }

  private:
    const coordinate_buffer& source_;
    result_list_ptr cached_oldest_;
    result_list_ptr cached_newest_;
    std::size_t cached_size_ = 0;
    std::shared_ptr<const std::vector<lean_position>> cached_;
};

}  // namespace

void register_positions_websocket(web_application& web, std::shared_ptr<stream_clients> streams) {
    auto positions = std::make_shared<lean_buffer>(web.pipeline().coordinates);
    register_stream_endpoint(
        web, std::move(streams), kPositionsPath, [positions]() -> stream_message_source {
            auto changes = std::make_shared<position_changes>();
            return [positions, changes]() -> std::optional<restinio::writable_item_t> {
                auto text = changes->next_message(*positions->current());
                if (text.empty()) return std::nullopt;
                return restinio::writable_item_t{std::move(text)};
            };
        });
}

}  // namespace app
