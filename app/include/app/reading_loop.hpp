#pragma once
// The reading loop: one background thread that, while df_thread_running is set, reads every
// anchor's reports (serial channels in turn, or the UDP receiver), fills the tag buffers and runs
// a calculation pass for each report of a known tag.

namespace app {

// Sets df_thread_running and starts update_angles_thread on a thread of its own, unless the loop
// already runs; a loop that was told to stop and is still finishing its last pass is waited for
// first, so two loops never run side by side. False when the thread could not be started.
bool start_reading_loop();

// start_reading_loop, logged as the UDP link and the cloud run start it ("Starting df thread" at
// debug; "Error: unable to start thread" at debug on failure).
bool startEngine();

}  // namespace app
