// Placeholder until the pipeline lands: the reading loop cannot be started yet.
#include "app/reading_loop.hpp"

namespace app {

bool start_reading_loop() { return false; }
bool startEngine() { return false; }

}  // namespace app
