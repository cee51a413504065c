// The customer account, the building list and the model upload. Each operation calls the service
// without holding the state lock, then installs what it got; a login replaces the customer only
// when the new one is complete.
#include "app/orvane/cloud_client.hpp"

#include "app/orvane/building_model.hpp"
#include "cloud_messages.hpp"

namespace app::orvane {

cloud_client::cloud_client(cloud_settings settings, health_figures& figures)
    : settings_(std::move(settings)),
      figures_(figures),
      throttle_(settings_.use_websocket ? std::chrono::milliseconds(0) : ORVANE_REPORT_INTERVAL) {}

void cloud_client::registerCallbacks(run_engine_callback run_engine,
                                     scan_anchors_callback scan_anchors) {
    thread_safety::mutex_lock lock(mutex_);
    run_engine_ = std::move(run_engine);
    scan_anchors_ = std::move(scan_anchors);
}

cloud_answer cloud_client::call(const std::string& method, const std::string& path,
                                const std::string& token, const std::string& json_body) const {
    if (settings_.kivotra_url.empty()) {
        throw cloud_unreachable("the cloud service URL (\"kivotra_url\") is not set");
    }
    cloud_request request;
    request.method = method;
    request.url = settings_.kivotra_url + path;
    if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
    if (!json_body.empty()) request.headers.push_back("Content-Type: application/json");
    request.body = json_body;
    return cloud_call(request, settings_.call_timeout);
}

std::shared_ptr<OrvaneCustomer> cloud_client::customer() const {
    thread_safety::mutex_lock lock(mutex_);
    return customer_;
}

bool cloud_client::logged_in() const {
    return customer() != nullptr;
}

std::optional<std::string> cloud_client::post_login(const nlohmann::ordered_json& body) const {
    const auto answer = call("POST", "/login?", "", body.dump());
    if (!answer.ok()) return std::nullopt;
    const auto parsed = json_of(answer.body);
    if (!parsed || !parsed->is_object() || !parsed->contains("token")) return std::nullopt;
    return text_value((*parsed)["token"]);
}

std::optional<nlohmann::ordered_json> cloud_client::fetch_building_list(
    const std::string& token) const {
    const auto answer = call("GET", "/place", token);
    const auto parsed = json_of(answer.body);
    if (!parsed || !parsed->is_object() || !(*parsed)["data"].is_array()) return std::nullopt;
    const auto& data = (*parsed)["data"];
    orvane_log()->info("Retrieving all saved buildings. Number of buildings: {}", data.size());
    if (!answer.ok()) return std::nullopt;
    return data;
}

std::shared_ptr<OrvaneCustomer> cloud_client::make_customer(const std::string& token,
                                                            bool new_customer) const {
    const auto answer = call("GET", "/customer/me", token);
    if (!answer.ok()) return nullptr;
    const auto record = json_of(answer.body);
    if (!record || !record->is_object()) return nullptr;
    const auto email = record->find("email");
    const auto id = record->find("id");
    const auto services = record->find("services");
    if (email == record->end() || id == record->end() || services == record->end() ||
        !services->is_array() || services->empty() || !(*services)[0].is_object()) {
        return nullptr;
    }
    const auto service_token = (*services)[0].find("token");
    const auto email_text = text_value(*email);
    const auto id_text = text_value(*id);
    if (service_token == (*services)[0].end() || !email_text || !id_text) return nullptr;
    const auto service_text = text_value(*service_token);
    if (!service_text) return nullptr;

    auto customer = std::make_shared<OrvaneCustomer>();
    customer->bearer_token = token;
    customer->email = *email_text;
    customer->id = *id_text;
    customer->new_customer = new_customer;
    customer->service_token = *service_text;

    if (new_customer) {
        const auto inherited =
            call("POST", "/place/inheritbuilding/4795444/?mm3customersid=119", token);
        const auto building = json_of(inherited.body);
        if (building && building->is_object() && building->contains("buildingId")) {
            const auto& id = (*building)["buildingId"];
            orvane_log()->info("Inherted building created with with building ID{}",
                               text_value(id).value_or(id.dump()));
            if (inherited.ok()) customer->buildings.push_back(*building);
        }
    } else if (auto list = fetch_building_list(token)) {
        for (auto& building : *list) customer->buildings.push_back(std::move(building));
    }
    return customer;
}

nlohmann::ordered_json cloud_client::login(const nlohmann::ordered_json& form) {
    static const char* kFailed = "kivotra login failed";
    if (!form.is_object()) return failure(kFailed);
    try {
        auto body = form;
        body["Service"] = "Kivotra";
        const auto token = post_login(body);
        if (!token) return failure(kFailed);
        auto made = make_customer(*token, false);
        if (!made) return failure(kFailed);
        {
            thread_safety::mutex_lock lock(mutex_);
            customer_ = std::move(made);
        }
        return {{"success", true}, {"message", "kivotra login succeeded"}};
    } catch (const cloud_unreachable& error) {
        return failure(std::string(kFailed) + ": " + error.what());
    }
}

nlohmann::ordered_json cloud_client::register_customer(const nlohmann::ordered_json& form) {
    static const char* kFailed = "kivotra registration failed";
    if (!form.is_object()) return failure(kFailed);
    if (settings_.admin_email.empty() || settings_.admin_password.empty()) {
        // The browser learns only that it failed; the operator reads why in the log.
        orvane_log()->warn("Registration needs the main account: {} and {} are not set",
                           ADMIN_EMAIL_VARIABLE, ADMIN_PASSWORD_VARIABLE);
        return failure(kFailed);
    }
    try {
        const nlohmann::ordered_json admin_login = {{"email", settings_.admin_email},
                                                    {"password", settings_.admin_password},
                                                    {"service", "Kivotra"}};
        const auto admin_token = post_login(admin_login);
        if (!admin_token) return failure(kFailed);
        {
            thread_safety::mutex_lock lock(mutex_);
            admin_token_ = *admin_token;
        }
        auto registration = form;
        registration["status"] = "active";
        if (!call("POST", "/customer", *admin_token, registration.dump()).ok()) {
            return failure(kFailed);
        }
        // The registration stands whatever the first login of the new customer gives.
        try {
            auto login_body = registration;
            login_body["Service"] = "Kivotra";
            if (const auto token = post_login(login_body)) {
                if (auto made = make_customer(*token, true)) {
                    thread_safety::mutex_lock lock(mutex_);
                    customer_ = std::move(made);
                }
            }
        } catch (const cloud_unreachable& error) {
            orvane_log()->warn("Login after the registration failed: {}", error.what());
        }
        return {{"success", true}, {"message", "kivotra registration succeeded"}};
    } catch (const cloud_unreachable& error) {
        return failure(std::string(kFailed) + ": " + error.what());
    }
}

nlohmann::ordered_json cloud_client::setup() {
    auto current = customer();
    nlohmann::ordered_json answer = {{"isLoggedin", current != nullptr},
                                     {"nbrAnchors", 0},
                                     {"buildings", nlohmann::ordered_json::array()}};
    if (!current) return answer;
    std::string token;
    {
        thread_safety::mutex_lock lock(mutex_);
        token = current->bearer_token;
    }
    std::optional<nlohmann::ordered_json> list;
    try {
        list = fetch_building_list(token);
    } catch (const cloud_unreachable& error) {
        answer["message"] = std::string("Could not reload the buildings: ") + error.what();
    }
    thread_safety::mutex_lock lock(mutex_);
    current->buildings = list ? std::move(*list) : nlohmann::ordered_json::array();
    answer["nbrAnchors"] = current->connected_anchors.size();
    answer["buildings"] = current->buildings;
    return answer;
}

nlohmann::ordered_json cloud_client::buildings() const {
    const auto current = customer();
    if (!current) return failure(NOT_LOGGED_IN);
    thread_safety::mutex_lock lock(mutex_);
    return current->buildings;
}

nlohmann::ordered_json cloud_client::upload_building_model(const nlohmann::json& building) {
    static const char* kFailed = "building model upload failed";
    const auto current = customer();
    if (!current) return failure(NOT_LOGGED_IN);
    if (!building.is_object() || !building.contains("buildingId") ||
        !building.contains("markerPosition") || !building["markerPosition"].is_object()) {
        return failure(kFailed);
    }
    std::vector<std::string> macs;
    std::string token;
    {
        thread_safety::mutex_lock lock(mutex_);
        token = current->bearer_token;
        for (const auto& anchor : current->connected_anchors) macs.push_back(anchor.mac);
    }
    std::string text;
    try {
        const auto& marker = building["markerPosition"];
        text = building_model_text(macs, marker.value("lat", nlohmann::json()),
                                   marker.value("lng", nlohmann::json()));
    } catch (const std::invalid_argument& error) {
        return failure(std::string(kFailed) + ": " + error.what());
    }
    const nlohmann::ordered_json body = {{"buildingid", building["buildingId"]}, {"data", text}};
    try {
        const auto answer = call("POST", "/survey/uploadBModelCSV", token, body.dump());
        const auto parsed = json_of(answer.body);
        if (!answer.ok() || !parsed || !parsed->is_object() ||
            parsed->value("status", nlohmann::ordered_json()) != true) {
            return failure(kFailed);
        }
        const auto model_id =
            text_value(parsed->value("buildingModelId", nlohmann::ordered_json()));
        if (!model_id) return failure(kFailed);
        return {{"success", true},
                {"message", "building model " + *model_id + " was uploaded successfully"}};
    } catch (const cloud_unreachable& error) {
        return failure(std::string(kFailed) + ": " + error.what());
    }
}

}  // namespace app::orvane
