// Placeholder until the anchor link lands.
#include "app/df_control.hpp"

namespace app {

bool enable_df() { return false; }
bool disable_df() { return false; }
void reset() {}

}  // namespace app
