#pragma once
// Switching direction finding on and off on all anchors of a pipeline's list, and the reset of the
// anchor link. Callers hold the pipeline's uartMutex around enable_df and disable_df while the
// reading loop may run.

namespace app {

class pipeline;

// Sends "AT+UDFENABLE=1" to every anchor whose reports do not run yet (when `use_pelcor` or
// `use_orvane` is set) and starts the reading loop. False at the first anchor that does not
// confirm, or when the loop cannot be started.
bool enable_df(pipeline& state);

// Sends "AT+UDFENABLE=0" to every anchor whose reports run (when `use_pelcor` is set) and flushes
// the dump log. False at the first anchor that does not confirm. Does not stop the reading loop.
bool disable_df(pipeline& state);

// Stops the reading loop, closes the serial channels (serial link) and empties the anchor list.
void reset(pipeline& state);

}  // namespace app
