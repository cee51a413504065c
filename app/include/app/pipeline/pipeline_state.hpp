#pragma once
// The shared state of the direction-finding pipeline, created empty at start-up and shared by the
// request handlers, the reading loop and the websocket loops.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include <nlohmann/json.hpp>
#include <qelvar_udp/udp_server.hpp>
#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/calculation_cache.hpp"

namespace app {

// The anchors in use.
inline anchor_list anchors;

// The serial-port lock: serialises every use of the anchors' serial channels between the reading
// loop (one readline at a time) and the handlers' command exchanges.
inline thread_safety::mutex uartMutex;

// Set by the starters, cleared by the websocket's close and by the reset; the reading loop ends
// when it finds it clear.
inline std::atomic<bool> df_thread_running{false};

// The coordinate buffer: the last num_coordinate_buffer non-empty result lists (position result
// records, see calculation.hpp), oldest first. Guarded by coordinate_mutex (the coordinate lock):
// the reading loop is its only writer, the websocket loops copy it. A list never changes once it
// is in the buffer, so readers copy the pointers and read the lists after releasing the lock.
inline constexpr std::size_t num_coordinate_buffer = 16;
using result_list_ptr = std::shared_ptr<const position_list>;
inline thread_safety::mutex coordinate_mutex;
inline std::deque<result_list_ptr> coordinate_buffer GUARDED_BY(coordinate_mutex);
// Counts the clears of the coordinate buffer (guarded by coordinate_mutex), so that a pass that
// began before a clear does not put its result, made from the old anchors, into the empty buffer.
inline std::uint64_t coordinate_epoch GUARDED_BY(coordinate_mutex) = 0;

// Empties the coordinate buffer and starts a new epoch. For a clear of the anchor list: call it
// after the list is emptied.
void clear_coordinate_buffer();
// The current epoch, to be read before the pass takes its snapshot of the anchor list.
std::uint64_t current_coordinate_epoch();

// The records and marks of the reading loop's incremental calculation passes (see
// calculation_cache.hpp); only the reading loop's report steps use it.
inline calculation_cache calculation_state;

// The UDP report receiver, or null. Handlers replace or drop it; the reading loop and the UDP scan
// take a reference for each read, so a receiver closed meanwhile wakes them instead of vanishing.
std::shared_ptr<qelvar_udp::UDPServer> udp_receiver();
void set_udp_receiver(std::shared_ptr<qelvar_udp::UDPServer> receiver);
// A new receiver on `port` and the configured "udp_bind_address"; null when it cannot be bound
// there (the receiver's console line says why). Does not install it.
std::shared_ptr<qelvar_udp::UDPServer> make_udp_receiver(int port);

}  // namespace app
