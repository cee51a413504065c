// Placeholder until the anchor link lands: the endpoints are not registered yet.
#include "app/anchor_routes.hpp"

#include <stdexcept>

namespace app {

nlohmann::ordered_json scanAnchors() { throw std::logic_error("anchor scan not available yet"); }
void register_anchor_routes(web_application&) {}
void start_udp_receiver() {}

}  // namespace app
