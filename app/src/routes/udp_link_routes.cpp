// The link switches: GET and POST "/api/udp" (the UDP report receiver) and POST "/api/useuart"
// (back to the serial link). They run on the link worker, as they reset the anchor link and write
// "config.json".
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <qelvar_udp/get_ip.hpp>

#include "app/configfile.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/df_control.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/anchor_routes.hpp"
#include "app/unsaved_change.hpp"
#include "routes/anchor_request_body.hpp"
#include "routes/udp_link_routes.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

constexpr const char* kNoReceiverPort = "54444";
constexpr int kHighestPort = 65535;

// The IPv4 addresses of this computer's interfaces that are up, in the order the system lists them.
std::vector<std::string> local_addresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
    }
    freeifaddrs(list);
    return found;
}

// Where the anchors can reach the receiver: "bind_address" ("udp_bind_address") and "addresses",
// the one bound or, for "0.0.0.0", every address of this computer.
void add_bound_addresses(ordered_json& answer, const mode_flags& flags) {
    const std::string bound = flags.udp_bind_address();
    answer["bind_address"] = bound;
    answer["addresses"] =
        bound == "0.0.0.0" ? ordered_json(local_addresses()) : ordered_json::array({bound});
}

}  // namespace

std::optional<int> udp_port_number(const ordered_json& port) {
    if (!port.is_string()) return std::nullopt;
    const auto& text = port.get_ref<const std::string&>();
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    // Leading zeros do not change the value; any other sixth digit puts it out of range.
    const auto first = text.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;
    const std::string digits = text.substr(first);
    if (digits.size() > 5) return std::nullopt;
    const int number = std::stoi(digits);
    if (number > kHighestPort) return std::nullopt;
    return number;
}

namespace {

json_answer select_udp_link(pipeline& state, appconfig& record, int port) {
    mode_flags& flags = state.flags;
    flags.udp_port = port;
    auto receiver = state.udp_receiver();
    if (!receiver) {
        reset(state);
        receiver = make_udp_receiver(flags, port);
    } else if (receiver->getName() != port) {
        receiver->close();
        state.set_udp_receiver(nullptr);
        receiver = make_udp_receiver(flags, port);
    }
    if (!receiver) return failure_answer("Could not start UDP server");
    state.set_udp_receiver(receiver);

    const std::string ip = qelvar_udp::get_ip();
    flags.use_udp = true;
    flags.use_serial = false;
    bool saved = replace_configfile_element(record, "use_serial", false);
    saved = replace_configfile_element(record, "use_udp", true) && saved;
    saved = replace_configfile_element(record, "udp_port", port) && saved;
    json_answer answer{restinio::status_ok(),
                       {{"success", true},
                        {"message", "UDP server started. Server IP is: " + ip},
                        {"ip", ip},
                        {"port", receiver->getName()}}};
    add_bound_addresses(answer.body, flags);
    if (!saved) return not_saved(std::move(answer), kConfigNotSaved);
    return answer;
}

json_answer udp_link_state(const pipeline& state) {
    const auto receiver = state.udp_receiver();
    json_answer answer{
        restinio::status_ok(),
        {{"running", receiver != nullptr},
         {"ip", qelvar_udp::get_ip()},
         {"port", receiver ? ordered_json(receiver->getName()) : ordered_json(kNoReceiverPort)},
         {"broker_link", state.broker_reports.is_link_on()}}};
    add_bound_addresses(answer.body, state.flags);
    return answer;
}

json_answer select_serial_link(pipeline& state, appconfig& record) {
    if (const auto receiver = state.udp_receiver()) {
        receiver->close();
        state.set_udp_receiver(nullptr);
        reset(state);
    }
    state.flags.use_udp = false;
    state.flags.use_serial = true;
    bool saved = replace_configfile_element(record, "use_serial", true);
    saved = replace_configfile_element(record, "use_udp", false) && saved;
    json_answer answer{restinio::status_ok(), {{"success", true}, {"message", "UART mode on"}}};
    if (!saved) return not_saved(std::move(answer), kConfigNotSaved);
    return answer;
}

}  // namespace

void register_udp_link_routes(web_application& web) {
    auto& router = web.router();

    router.http_post("/api/udp", [&web](request_handle request, route_params) {
        auto body = read_anchor_request_body(request);
        if (body.rejection) return send_json(request, *body.rejection);
        if (!body.object.contains("port")) {
            return send_json(request, failure_answer("Missing \"port\""));
        }
        const auto port = udp_port_number(body.object["port"]);
        if (!port) return send_json(request, failure_answer("Invalid UDP port"));
        return post_to_link_worker(web.worker(), request, [&web, port = *port] {
            return select_udp_link(web.pipeline(), web.config(), port);
        });
    });

    router.http_get("/api/udp", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request,
                                   [&web] { return udp_link_state(web.pipeline()); });
    });

    router.http_post("/api/useuart", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [&web] {
            return select_serial_link(web.pipeline(), web.config());
        });
    });
}

void start_udp_receiver(pipeline& state) {
    std::shared_ptr<qelvar_udp::UDPServer> receiver =
        make_udp_receiver(state.flags, state.flags.udp_port);
    if (receiver) state.set_udp_receiver(std::move(receiver));
}

}  // namespace app
