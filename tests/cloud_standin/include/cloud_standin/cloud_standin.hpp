#pragma once
// A stand-in for the cloud positioning service, for tests: an HTTP server on 127.0.0.1 (a free
// port of its own, on its own thread) that answers the account, building, model, device and
// position calls with plausible bodies and records every request it receives, so that tests can
// assert on the exact requests. GET /__recorded returns the record as JSON.
//
// Accounts: a main account (set_admin) may register customers (POST /customer); customers log in
// with "Service": "Kivotra", the main account with "service": "Kivotra". Each customer owns
// buildings; a building's model is published only when a test publishes one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cloud_standin {

struct recorded_request {
    std::string method;
    std::string target;                                        // as sent: path and query, "/login?"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first value of the header `name` (lower case), or nothing.
    std::optional<std::string> header(const std::string& name) const;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

inline constexpr double DEFAULT_MARKER_LAT = 57.70887;
inline constexpr double DEFAULT_MARKER_LNG = 11.97456;

// Anchor i (0, 1, 2, ...) of a published model: a few metres apart around the default marker, on
// floor `floor_index`, the i-th facing 45 + 90 i degrees.
inline nlohmann::json model_anchor(const std::string& mac, int i, int floor_index = 0) {
    return {{"macAddress", mac},
            {"latitude", DEFAULT_MARKER_LAT + 0.00005 * (i % 2)},
            {"longitude", DEFAULT_MARKER_LNG + 0.00008 * (i / 2)},
            {"heightOverFloor", 2.0},
            {"azimuthAngle", 45 + 90 * i},
            {"tiltAngle", 0},
            {"floorIndex", floor_index},
            {"angleMin", -90},
            {"angleMax", 90}};
}

class standin {
  public:
    standin();
    ~standin();
    standin(const standin&) = delete;
    standin& operator=(const standin&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>": the base of both "kivotra_url" and "kivotra_service_url".
    std::string url() const;

    void set_admin(const std::string& email, const std::string& password);
    // A customer who registered earlier, with one building; returns the customer's id.
    int add_customer(const std::string& email, const std::string& password);

    // The building's place "id" and "buildingId" of the customer's first building.
    std::optional<nlohmann::json> first_building(const std::string& email) const;

    // Publishes a model for the building with place id `place_id`: its detail then holds a
    // non-empty "publishedbuildingmodel" and these records under "itemgroups" "bluetooth".
    void publish_model(const std::string& place_id, nlohmann::json bluetooth);
    // Replaces the whole detail answer of GET /place/<place_id>.
    void set_building_detail(const std::string& place_id, nlohmann::json detail);
    // Answers `status` (with {"message": "forced"}) to every request whose method is `method` and
    // whose target starts with `target_prefix`.
    void force_status(const std::string& method, const std::string& target_prefix, int status);
    // The same with `body` as the answer's JSON body.
    void force_answer(const std::string& method, const std::string& target_prefix, int status,
                      nlohmann::json body);

    std::vector<recorded_request> recorded() const;
    // The recorded requests with this method whose target starts with `target_prefix`.
    std::vector<recorded_request> recorded(const std::string& method,
                                           const std::string& target_prefix) const;
    // Waits until `condition` holds for the record (checked on every new request and at once).
    bool wait_for(const std::function<bool(const std::vector<recorded_request>&)>& condition,
                  std::chrono::milliseconds timeout) const;
    void clear_recorded();

    struct state;

  private:
    std::shared_ptr<state> state_;
    struct server;
    std::unique_ptr<server> server_;
    std::uint16_t port_ = 0;
};

}  // namespace cloud_standin
