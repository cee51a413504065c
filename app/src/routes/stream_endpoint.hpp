#pragma once
// What the position streams share: a websocket endpoint whose clients each have their own 0.1 s
// timer and are sent, at each tick, what their message source gives. A client still busy with its
// previous message skips a tick and gets the newest message at the next one, so a large message
// never piles up; a client that has been behind for kMostTicksBehind ticks in a row is dropped.
// Clients join and leave the stream clients, which switch direction finding on and off, and each
// tick lets them follow link and anchor changes. Runs on the io thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app {

// The next message for one client; nothing when there is nothing to send at this tick.
using stream_message_source = std::function<std::optional<restinio::writable_item_t>()>;
// Makes the message source of a newly connected client.
using stream_source_factory = std::function<stream_message_source()>;

struct stream_options {
    // The time between two regular ticks of a client.
    std::chrono::milliseconds period{100};
    // A message from the client ends its wait for the next tick early, at most once per
    // kEarlyTickSpacing (early_send_gate.hpp); otherwise what clients say is ignored.
    bool client_message_sends = false;
};

// Registers the websocket `path`, whose clients are sent what the sources of `make_source` give.
void register_stream_endpoint(web_application& web, std::shared_ptr<stream_clients> streams,
                              const char* path, stream_source_factory make_source,
                              stream_options options = {});

}  // namespace app
