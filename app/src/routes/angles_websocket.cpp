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
//
// A message from the client ends its wait early, as the stream has always done, but at most once
// per 10 ms (stream_options), so a chatty client cannot make the server spin. The message holds
// the tags that are not "lost" and at most kMaxAnglesMessageBytes: past that, the records that do
// not fit are left out and "/api/status" counts it ("angles_messages_cut", "angles_tags_cut").
#include "app/routes/angles_websocket.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <df_report/millis.hpp>

#include "app/http/websocket_routing.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "stream_endpoint.hpp"

namespace app {
namespace {

constexpr const char* kAnglesPath = "/ws/angles";

// The most one message may hold. A client's send queue takes kMaxQueuedBytes and the stream hands
// a client its next message only once the previous one is written, so a message within this
// bound never costs a client its connection, however many tags there are.
constexpr std::size_t kMaxAnglesMessageBytes = 3 * 1024 * 1024;
static_assert(kMaxAnglesMessageBytes + 64 * 1024 <= kMaxQueuedBytes);

// The smoothed positions of the coordinate buffer as message text, made once per state of the
// buffer (its oldest and newest list and its size) and shared by every client (io thread only).
// Tags that are "lost" (no report for "tag_lost_s") are left out: made-up or departed tags keep
// their buffers until they are forgotten, and would otherwise fill every message meanwhile.
class angles_text {
  public:
    angles_text(const coordinate_buffer& source, health_figures& figures)
        : source_(source), figures_(figures) {}

    std::shared_ptr<std::string> current() {
        const auto lists = source_.copy();
        if (lists.empty()) return nullptr;
        const auto lost_ms = static_cast<std::int64_t>(
            figures_.settings.tag_lost_s.load(std::memory_order_relaxed) * 1000.0);
        const std::int64_t lost_before_ms = df_report::now_ms() - lost_ms;
        const bool a_kept_tag_is_lost =
            oldest_kept_report_ms_ != 0 && oldest_kept_report_ms_ < lost_before_ms;
        if (lists.back() != cached_newest_ || lists.front() != cached_oldest_ ||
            lists.size() != cached_size_ || a_kept_tag_is_lost) {
            auto message = angles_message_text(lists, lost_before_ms, kMaxAnglesMessageBytes);
            if (message.tags_cut > 0) figures_.angles_messages_cut.add();
            figures_.angles_tags_cut.store(message.tags_cut, std::memory_order_relaxed);
            cached_oldest_ = lists.front();
            cached_newest_ = lists.back();
            cached_size_ = lists.size();
            oldest_kept_report_ms_ = message.oldest_kept_report_ms;
            cached_text_ = message.text == "[]"
                               ? nullptr
                               : std::make_shared<std::string>(std::move(message.text));
        }
        return cached_text_;
    }

  private:
    const coordinate_buffer& source_;
    health_figures& figures_;
    result_list_ptr cached_oldest_;
    result_list_ptr cached_newest_;
    std::size_t cached_size_ = 0;
    std::int64_t oldest_kept_report_ms_ = 0;
    std::shared_ptr<std::string> cached_text_;
};

}  // namespace

void register_angles_websocket(web_application& web) {
    register_angles_websocket(web, std::make_shared<stream_clients>(web));
}

void register_angles_websocket(web_application& web, std::shared_ptr<stream_clients> streams) {
    auto text = std::make_shared<angles_text>(web.pipeline().coordinates, web.pipeline().health);
    stream_options options;
    options.client_message_sends = true;
    register_stream_endpoint(
        web, std::move(streams), kAnglesPath,
        [text]() -> stream_message_source {
            return [text]() -> std::optional<restinio::writable_item_t> {
                auto current = text->current();
                if (!current) return std::nullopt;
                return restinio::writable_item_t{std::move(current)};
            };
        },
        options);
}

}  // namespace app
