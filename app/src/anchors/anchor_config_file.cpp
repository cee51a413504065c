// Placeholder until the anchor link lands.
#include "app/anchor_config_file.hpp"

namespace app {

bool save_anchor_config() { return false; }
bool load_anchor_config() { return false; }
void delete_anchor_config() {}

}  // namespace app
