// The stand-in's server: RESTinio on one thread of its own, one handler that records each request
// and answers it from the state below. Every answer is made while the state lock is held, so a
// test that changes the state between two requests sees the change in the second.
#include "cloud_standin/cloud_standin.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <stdexcept>

#include <restinio/all.hpp>

namespace cloud_standin {

std::optional<std::string> recorded_request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

struct building_state {
    nlohmann::json record;  // as listed: "id", "buildingId", "name", "markerPosition"
    int model_count = 0;
    nlohmann::json published = nlohmann::json::object();
    nlohmann::json bluetooth = nlohmann::json::array();
    std::optional<nlohmann::json> detail_override;
};

struct customer_state {
    int id = 0;
    std::string email;
    std::string password;
    nlohmann::json details;
    std::vector<std::string> places;  // place ids of the customer's buildings
};

struct standin::state {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<recorded_request> requests;

    std::string admin_email = "admin@standin.test";
    std::string admin_password = "admin-secret";
    std::string admin_token = "admin-token-1";
    std::map<std::string, customer_state> customers;  // by e-mail
    std::map<std::string, std::string> tokens;        // customer token -> e-mail
    std::map<std::string, building_state> buildings;  // by place id
    std::vector<std::tuple<std::string, std::string, int, nlohmann::json>> forced;
    int next_customer = 1201;
    int next_building = 1;
    int next_model = 880001;
    int next_device = 1;

    std::string new_building(customer_state& customer) {
        const int n = next_building++;
        const std::string place = std::to_string(4795500 + n);
        building_state building;
        building.record = {
            {"id", 4795500 + n},
            {"buildingId", 120000 + n},
            {"name", "Building " + std::to_string(n)},
            {"markerPosition", {{"lat", DEFAULT_MARKER_LAT}, {"lng", DEFAULT_MARKER_LNG}}}};
        buildings[place] = building;
        customer.places.push_back(place);
        return place;
    }

    customer_state& new_customer(const std::string& email, const std::string& password) {
        auto& customer = customers[email];
        customer.id = next_customer++;
        customer.email = email;
        customer.password = password;
        return customer;
    }
};

namespace {

using answer = std::pair<int, nlohmann::json>;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<nlohmann::json> json_body(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string bearer(const recorded_request& request) {
    const auto value = request.header("authorization");
    if (!value || !starts_with(*value, "Bearer ")) return {};
    return value->substr(7);
}

nlohmann::json recorded_json(const std::vector<recorded_request>& requests) {
    auto list = nlohmann::json::array();
    for (const auto& request : requests) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) headers[name] = value;
        list.push_back({{"method", request.method},
                        {"path", request.target},
                        {"headers", headers},
                        {"body", request.body}});
    }
    return list;
}

answer unauthorized() {
    return {401, {{"message", "Unauthorized"}}};
}

// The answer to one request, with the state locked.
answer respond(standin::state& state, const recorded_request& request) {
    for (const auto& [method, prefix, status, body] : state.forced) {
        if (method == request.method && starts_with(request.target, prefix)) {
            return {status, body};
        }
    }
    const auto& target = request.target;
    const auto token = bearer(request);
    customer_state* customer = nullptr;
    if (const auto found = state.tokens.find(token); found != state.tokens.end()) {
        customer = &state.customers[found->second];
    }

    if (request.method == "POST" && target == "/login?") {
        const auto body = json_body(request.body);
        if (!body || !body->is_object()) return {400, {{"message", "Bad request"}}};
        const auto email = body->value("email", std::string());
        const auto password = body->value("password", std::string());
        if (body->value("service", std::string()) == "Kivotra" && email == state.admin_email &&
            password == state.admin_password) {
            return {200, {{"token", state.admin_token}}};
        }
        const auto found = state.customers.find(email);
        if (body->value("Service", std::string()) == "Kivotra" && found != state.customers.end() &&
            found->second.password == password) {
            const std::string issued = "customer-token-" + std::to_string(found->second.id) + "-" +
                                       std::to_string(state.tokens.size() + 1);
            state.tokens[issued] = email;
            return {200, {{"token", issued}, {"id", found->second.id}}};
        }
        return unauthorized();
    }
    if (request.method == "POST" && target == "/customer") {
        if (token != state.admin_token) return unauthorized();
        const auto body = json_body(request.body);
        if (!body || !body->is_object() || !body->contains("email") ||
            !body->contains("password")) {
            return {400, {{"message", "email and password required"}}};
        }
        const auto email = (*body)["email"].get<std::string>();
        if (state.customers.count(email) != 0) return {409, {{"message", "Customer exists"}}};
        auto& made = state.new_customer(email, (*body)["password"].get<std::string>());
        made.details = *body;
        made.details.erase("password");
        return {201, {{"id", made.id}, {"email", email}}};
    }
    if (request.method == "POST" && starts_with(target, "/service/")) {
        return {200, {{"success", true}}};
    }
    if (customer == nullptr) return unauthorized();

    if (request.method == "GET" && target == "/customer/me") {
        return {200,
                {{"id", customer->id},
                 {"email", customer->email},
                 {"status", "active"},
                 {"services",
                  {{{"id", 7},
                    {"name", "Kivotra"},
                    {"token", "service-token-" + std::to_string(customer->id)}}}}}};
    }
    if (request.method == "POST" &&
        target == "/place/inheritbuilding/4795444/?mm3customersid=119") {
        const auto place = state.new_building(*customer);
        return {201, state.buildings[place].record};
    }
    if (request.method == "GET" && target == "/place") {
        auto data = nlohmann::json::array();
        for (const auto& place : customer->places) data.push_back(state.buildings[place].record);
        return {200, {{"data", data}}};
    }
    if (request.method == "GET" && starts_with(target, "/place/")) {
        const auto place = target.substr(7);
        if (std::find(customer->places.begin(), customer->places.end(), place) ==
            customer->places.end()) {
            return {404, {{"message", "No such building"}}};
        }
        const auto& building = state.buildings[place];
        if (building.detail_override) return {200, *building.detail_override};
        auto detail = building.record;
        detail["positioning"] = {{"publishedbuildingmodel", building.published},
                                 {"nbrBuildingModels", building.model_count}};
        detail["itemgroups"] = {{"bluetooth", building.bluetooth}};
        return {200, {{"building", detail}}};
    }
    if (request.method == "POST" && target == "/survey/uploadBModelCSV") {
        const auto body = json_body(request.body);
        if (!body || !body->is_object() || !(*body)["data"].is_string()) {
            return {400, {{"status", false}}};
        }
        for (const auto& place : customer->places) {
            auto& building = state.buildings[place];
            if (building.record["buildingId"] == (*body)["buildingid"]) {
                ++building.model_count;
                return {200, {{"status", true}, {"buildingModelId", state.next_model++}}};
            }
        }
        return {404, {{"status", false}}};
    }
    if (request.method == "POST" && target == "/device/") {
        return {201, {{"id", state.next_device++}, {"name", "Tag"}}};
    }
    return {404, {{"message", "Not found"}}};
}

}  // namespace

struct standin::server {
    restinio::running_server_handle_t<restinio::default_traits_t> handle;
};

standin::standin() : state_(std::make_shared<state>()), server_(std::make_unique<server>()) {
    auto shared = state_;
    std::uint16_t bound = 0;
    auto settings = restinio::server_settings_t<restinio::default_traits_t>{};
    settings.address("127.0.0.1")
        .port(0)
        .acceptor_post_bind_hook([&bound](asio::ip::tcp::acceptor& acceptor) {
            bound = acceptor.local_endpoint().port();
        })
        .request_handler([shared](restinio::request_handle_t request) {
            recorded_request entry;
            entry.method = request->header().method().c_str();
            entry.target = std::string(request->header().request_target());
            for (const auto& field : request->header()) {
                entry.headers.emplace_back(lower(std::string(field.name())),
                                           std::string(field.value()));
            }
            entry.body = request->body();
            answer result;
            {
                std::lock_guard lock(shared->mutex);
                if (entry.method == "GET" && entry.target == "/__recorded") {
                    result = {200, recorded_json(shared->requests)};
                } else {
                    result = respond(*shared, entry);
                    shared->requests.push_back(std::move(entry));
                }
            }
            shared->changed.notify_all();
            return request
                ->create_response(restinio::http_status_line_t{
                    restinio::http_status_code_t{static_cast<std::uint16_t>(result.first)},
                    result.first < 300 ? "OK" : "Error"})
                .append_header(restinio::http_field::content_type, "application/json")
                .set_body(result.second.dump())
                .done();
        });
    server_->handle = restinio::run_async(restinio::own_io_context(), std::move(settings), 1);
    port_ = bound;
    if (port_ == 0) throw std::runtime_error("the cloud stand-in could not bind a port");
}

standin::~standin() {
    server_->handle->stop();
    server_->handle->wait();
}

std::string standin::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void standin::set_admin(const std::string& email, const std::string& password) {
    std::lock_guard lock(state_->mutex);
    state_->admin_email = email;
    state_->admin_password = password;
}

int standin::add_customer(const std::string& email, const std::string& password) {
    std::lock_guard lock(state_->mutex);
    auto& customer = state_->new_customer(email, password);
    state_->new_building(customer);
    return customer.id;
}

std::optional<nlohmann::json> standin::first_building(const std::string& email) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->customers.find(email);
    if (found == state_->customers.end() || found->second.places.empty()) return std::nullopt;
    return state_->buildings.at(found->second.places.front()).record;
}

void standin::publish_model(const std::string& place_id, nlohmann::json bluetooth) {
    std::lock_guard lock(state_->mutex);
    auto& building = state_->buildings.at(place_id);
    building.published = {{"id", state_->next_model++}, {"published", true}};
    building.model_count = std::max(building.model_count, 1);
    building.bluetooth = std::move(bluetooth);
}

void standin::set_building_detail(const std::string& place_id, nlohmann::json detail) {
    std::lock_guard lock(state_->mutex);
    state_->buildings.at(place_id).detail_override = std::move(detail);
}

void standin::force_status(const std::string& method, const std::string& target_prefix,
                           int status) {
    force_answer(method, target_prefix, status, {{"message", "forced"}});
}

void standin::force_answer(const std::string& method, const std::string& target_prefix, int status,
                           nlohmann::json body) {
    std::lock_guard lock(state_->mutex);
    state_->forced.emplace_back(method, target_prefix, status, std::move(body));
}

std::vector<recorded_request> standin::recorded() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<recorded_request> standin::recorded(const std::string& method,
                                                const std::string& target_prefix) const {
    std::vector<recorded_request> found;
    for (auto& request : recorded()) {
        if (request.method == method && starts_with(request.target, target_prefix)) {
            found.push_back(std::move(request));
        }
    }
    return found;
}

bool standin::wait_for(const std::function<bool(const std::vector<recorded_request>&)>& condition,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return condition(state_->requests); });
}

void standin::clear_recorded() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

}  // namespace cloud_standin
