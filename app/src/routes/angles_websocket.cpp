// "/ws/angles". Everything here runs on the io thread except the switching of direction finding,
// which goes to the link worker (it talks to the anchors and may wait for uartMutex). The stream
// endpoint gives each client its own 0.1 s timer; a client busy with its previous message gets
// the newest text at the next tick, so a large message (a thousand tags make most of a megabyte)
// never piles up. The message text is shared by all clients until a new result list arrives.
//
// A link switch or a reset stops the reading loop and a clear or a scan changes the anchors, while
// clients stay connected (a browser tab left open from start-up, for one). Each tick therefore
// lets the stream clients switch direction finding on again when the link or the anchors changed.
// Direction finding stays on while any client of any position stream is connected.
#include "app/routes/angles_websocket.hpp"

#include <memory>
#include <string>

#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "stream_endpoint.hpp"

namespace app {
namespace {

constexpr const char* kAnglesPath = "/ws/angles";

// The smoothed positions of the coordinate buffer as message text, made once per state of the
// buffer (its oldest and newest list and its size) and shared by every client (io thread only).
class angles_text {
  public:
    explicit angles_text(const coordinate_buffer& source) : source_(source) {}

    std::shared_ptr<std::string> current() {
        const auto lists = source_.copy();
        if (lists.empty()) return nullptr;
        if (lists.back() != cached_newest_ || lists.front() != cached_oldest_ ||
            lists.size() != cached_size_) {
            auto text = smooth_positions_text(lists);
            cached_oldest_ = lists.front();
            cached_newest_ = lists.back();
            cached_size_ = lists.size();
            cached_text_ = text == "[]" ? nullptr : std::make_shared<std::string>(std::move(text));
        }
        return cached_text_;
    }

  private:
    const coordinate_buffer& source_;
    result_list_ptr cached_oldest_;
    result_list_ptr cached_newest_;
    std::size_t cached_size_ = 0;
    std::shared_ptr<std::string> cached_text_;
};

}  // namespace

void register_angles_websocket(web_application& web) {
    register_angles_websocket(web, std::make_shared<stream_clients>(web));
}

void register_angles_websocket(web_application& web, std::shared_ptr<stream_clients> streams) {
    auto text = std::make_shared<angles_text>(web.pipeline().coordinates);
    register_stream_endpoint(web, std::move(streams), kAnglesPath,
                             [text]() -> stream_message_source {
                                 return [text]() -> std::optional<restinio::writable_item_t> {
                                     auto current = text->current();
                                     if (!current) return std::nullopt;
                                     return restinio::writable_item_t{std::move(current)};
                                 };
                             });
}

}  // namespace app
