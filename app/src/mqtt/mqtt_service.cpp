// Positions come from the smoothed-position feed (its thread), solved records for the angles from
// the reading loop (handed over through a bounded queue to this service's worker, which also
// publishes the anchors' status on change and every 10 s), report lines from the broker's thread.
// Everything goes out through the client's bounded queue, so no producer waits on the broker.
#include "app/mqtt/mqtt_service.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <df_report/millis.hpp>
#include <df_report/report_parser.hpp>

#include "app/anchors/anchors.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/mqtt/anchor_status_source.hpp"
#include "app/mqtt/mqtt_topics.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSolvedCapacity = 1024;
constexpr auto kAnchorStatusPeriod = 10s;
// Anchor statuses handed to the client per pass (about one a second): a long anchor list is
// refreshed over several passes instead of flooding the QoS 1 queue, which positions may share.
constexpr std::size_t kAnchorStatusesPerPass = 100;
constexpr auto kFollowLinkPeriod = 1s;
constexpr std::size_t kMaxReportLength = 1024;
constexpr const char* kEndpoint = "mqtt";

std::shared_ptr<spdlog::logger> log() {
    return console_logger("mqtt");
}

bool same_broker(const mqtt_settings& a, const mqtt_settings& b) {
    return a.enabled == b.enabled && a.url == b.url && a.backup_urls == b.backup_urls &&
           a.site == b.site && a.client_id == b.client_id && a.tls_ca_file == b.tls_ca_file &&
           a.tls_cert_file == b.tls_cert_file && a.tls_key_file == b.tls_key_file &&
           a.protocol == b.protocol && a.subscribe_reports == b.subscribe_reports;
}

mqtt_link::message status_message(const mqtt_settings& settings, bool online, std::int64_t start) {
    const std::string name = server_name(settings);
    return {server_status_topic(settings.site, name),
            server_status_payload(online, name, AOA_VERSION, start).dump(), 1, true, false};
}

// Keeps direction finding on while held, re-switching it when the link or the anchors change
// (as a connected websocket client does at each tick). io thread only.
void follow_link_changes(std::shared_ptr<asio::steady_timer> timer,
                         std::shared_ptr<stream_clients> streams, std::shared_ptr<bool> held) {
    timer->expires_after(kFollowLinkPeriod);
    timer->async_wait([timer, streams, held](const std::error_code& error) {
        if (error || !*held) return;
        streams->follow_link_changes(kEndpoint);
        follow_link_changes(timer, streams, held);
    });
}

}  // namespace

mqtt_service::mqtt_service(web_application& web, std::shared_ptr<stream_clients> streams)
    : web_(web),
      streams_(std::move(streams)),
      start_time_ms_(df_report::now_ms()),
      held_(std::make_shared<bool>(false)) {
    worker_ = std::thread([this] { run_worker(); });
    positions_ = std::make_unique<chosen_positions>(
        web_.config().config, web_.pipeline().positions, web_.services().tracked_positions,
        [this](const lean_position_list& positions) { publish_positions(positions); });
    subscriber_id_ = web_.pipeline().subscribers.add([this](const result_update& update) {
        if (update.solved != nullptr) take_solved(*update.solved);
    });
    forgotten_id_ = web_.pipeline().forgotten.add([this](const forgotten_tag_list& tags) {
        thread_safety::mutex_lock lock(mutex_);
        for (const auto& tag : *tags) {
            if (const auto found = published_positions_.find(tag);
                found != published_positions_.end()) {
                published_positions_.erase(found);
            }
            if (const auto found = geographic_.find(tag); found != geographic_.end()) {
                geographic_.erase(found);
            }
        }
    });
}

mqtt_service::~mqtt_service() {
    web_.pipeline().forgotten.remove(forgotten_id_);
    web_.pipeline().subscribers.remove(subscriber_id_);
    positions_.reset();
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    std::shared_ptr<mqtt_link::client> old;
    {
        thread_safety::mutex_lock lock(mutex_);
        old = std::move(client_);
    }
    retire(std::move(old));
}

std::shared_ptr<mqtt_link::client> mqtt_service::current_client() const {
    thread_safety::mutex_lock lock(mutex_);
    return client_;
}

void mqtt_service::retire(std::shared_ptr<mqtt_link::client> old_client) {
    if (!old_client) return;
    // "offline" goes out before the clean disconnect, which makes the broker drop the will.
    mqtt_settings settings;
    {
        thread_safety::mutex_lock lock(mutex_);
        settings = settings_;
    }
    old_client->publish(status_message(settings, false, start_time_ms_));
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto status = old_client->status();
        if (status.queued == 0 || status.state != mqtt_link::connection_state::connected) break;
        std::this_thread::sleep_for(10ms);
    }
    // Publishers copy the pointer for one call; the last copy goes here, not on their threads.
    while (old_client.use_count() > 1) std::this_thread::sleep_for(1ms);
    old_client.reset();
}

void mqtt_service::apply(const mqtt_settings& settings, bool run_without_clients) {
    std::shared_ptr<mqtt_link::client> old;
    bool reconnect = false;
    {
        thread_safety::mutex_lock lock(mutex_);
        reconnect = !same_broker(settings_, settings) || (settings.enabled && !client_);
    }
    if (reconnect) {
        {
            thread_safety::mutex_lock lock(mutex_);
            old = std::move(client_);
        }
        retire(std::move(old));
    }
    web_.pipeline().broker_reports.set_link_on(settings.enabled && settings.subscribe_reports);
    std::shared_ptr<mqtt_link::client> fresh;
    if (reconnect && settings.enabled) {
        mqtt_link::client_options options;
        options.url = settings.url;
        options.backup_urls = settings.backup_urls;
        options.client_id = settings.client_id;
        options.protocol = settings.protocol == "5" ? mqtt_link::protocol_version::v5
                                                    : mqtt_link::protocol_version::v3_1_1;
        options.tls_ca_file = settings.tls_ca_file;
        options.tls_cert_file = settings.tls_cert_file;
        options.tls_key_file = settings.tls_key_file;
        options.login = mqtt_link::credentials_from_environment();
        options.will = status_message(settings, false, start_time_ms_);
        if (settings.subscribe_reports)
            options.subscriptions.push_back(reports_filter(settings.site));
        log()->info("MQTT: publishing under aoa/{}/ to {}", settings.site, settings.url);
        fresh = std::make_shared<mqtt_link::client>(
            options,
            [this](std::string_view topic, std::string_view payload) {
                on_broker_message(topic, payload);
            },
            [this](mqtt_link::connection_state state, const std::string& description) {
                on_connection_event(state, description);
            });
    }
    {
        thread_safety::mutex_lock lock(mutex_);
        settings_ = settings;
        if (reconnect) {
            client_ = std::move(fresh);
            published_positions_.clear();
            anchor_payloads_.clear();
            retained_anchors_.clear();
        }
        anchors_due_ = true;
    }
    wake_.notify_all();
    hold_direction_finding(settings.enabled || run_without_clients);
}

void mqtt_service::hold_direction_finding(bool wanted) {
    asio::post(web_.io_context(), [this, wanted] {
        if (wanted == *held_) return;
        *held_ = wanted;
        if (wanted) {
            streams_->held(kEndpoint);
            follow_link_changes(std::make_shared<asio::steady_timer>(web_.io_context()), streams_,
                                held_);
        } else {
            streams_->released(kEndpoint);
        }
    });
}

nlohmann::ordered_json mqtt_service::connection_state() const {
    const auto client = current_client();
    const auto reports = web_.pipeline().broker_reports.counts();
    nlohmann::ordered_json answer;
    if (client) {
        const auto status = client->status();
        answer = {{"state", mqtt_link::state_name(status.state)},
                  {"last_error", status.last_error},
                  {"published", status.published},
                  {"dropped", status.dropped},
                  {"queued", status.queued},
                  {"connects", status.connects}};
    } else {
        answer = {{"state", "disabled"}, {"last_error", ""}, {"published", 0},
                  {"dropped", 0},        {"queued", 0},      {"connects", 0}};
    }
    answer["reports"] = {{"received", reports.received},
                         {"malformed", reports.malformed},
                         {"dropped", reports.dropped}};
    return answer;
}

void mqtt_service::publish_positions(const lean_position_list& positions) {
    const auto client = current_client();
    if (!client || !positions) return;
    // One server of a site publishes: a standby solves the same positions and keeps them.
    const auto& role = web_.services().cluster;
    if (!role.active()) return;
    std::string site;
    int qos = 0;
    {
        thread_safety::mutex_lock lock(mutex_);
        site = settings_.site;
        qos = settings_.qos_positions;
    }
    for (const auto& position : *positions) {
        // Tag ids come from outside: one that cannot be one topic level is not published.
        if (!topic_level_allowed(position.tag)) continue;
        // With partitions, another server publishes the tags of a partition this one let go.
        if (!role.may_publish(position.tag)) continue;
        const std::array<double, 3> at{position.x, position.y, position.z};
        {
            thread_safety::mutex_lock lock(mutex_);
            auto [entry, added] = published_positions_.try_emplace(position.tag, at);
            if (!added && entry->second == at) continue;
            entry->second = at;
        }
        auto payload = position_payload(position);
        {
            thread_safety::mutex_lock lock(mutex_);
            if (const auto found = geographic_.find(position.tag); found != geographic_.end()) {
                payload["lat"] = found->second.first;
                payload["long"] = found->second.second;
            }
        }
        client->publish({positions_topic(site, position.tag), payload.dump(), qos, false, true});
        client->publish({omlox_topic(site, position.tag),
                         omlox_payload(position, df_report::now_ms()).dump(), qos, false, true});
    }
}

void mqtt_service::take_solved(const std::vector<std::shared_ptr<const position_result>>& solved) {
    {
        thread_safety::mutex_lock lock(mutex_);
        if (!client_) return;
        // Anchors placed by the cloud building model have a geographic pose: each solve has its
        // latitude and longitude, which the tag's next position message carries.
        if (web_.pipeline().flags.use_orvane) {
            for (const auto& record : solved) {
                geographic_[record->beaconId] = {record->lat, record->lon};
            }
        }
        if (!settings_.publish_angles) return;
        for (const auto& record : solved) {
            if (solved_.size() >= kSolvedCapacity) {
                solved_.pop_front();
                ++solved_dropped_;
            }
            solved_.push_back(record);
        }
    }
    wake_.notify_all();
}

void mqtt_service::run_worker() {
    auto next_full_status = std::chrono::steady_clock::now();
    auto next_change_check = next_full_status;
    std::uint64_t connects_seen = 0;
    const mqtt_link::client* client_seen = nullptr;
    for (;;) {
        std::deque<std::shared_ptr<const position_result>> records;
        bool anchors_due = false;
        mqtt_settings settings;
        {
            thread_safety::mutex_lock lock(mutex_);
            const auto wait_end = std::min(next_full_status, std::chrono::steady_clock::now() + 1s);
            while (!stopping_ && solved_.empty() && !anchors_due_) {
                if (wake_.wait_until(mutex_, wait_end) == std::cv_status::timeout) break;
            }
            if (stopping_) return;
            records.swap(solved_);
            anchors_due = anchors_due_;
            anchors_due_ = false;
            settings = settings_;
        }
        const std::string& site = settings.site;
        const auto client = current_client();
        const auto now = std::chrono::steady_clock::now();
        if (!client) {
            next_full_status = now + kAnchorStatusPeriod;
            continue;
        }
        const auto connects = client->status().connects;
        if (client.get() != client_seen || connects != connects_seen) {
            client_seen = client.get();
            connects_seen = connects;
            if (connects > 0) {
                client->publish(status_message(settings, true, start_time_ms_));
                anchors_due = true;
                thread_safety::mutex_lock lock(mutex_);
                anchor_payloads_.clear();
            }
        }
        for (const auto& record : records) {
            for (std::size_t i = 0; i < record->anglesH.size() && i < record->anglesV.size(); ++i) {
                const auto& mac = record->anglesH[i].mac;
                if (!mac || !topic_level_allowed(record->beaconId)) continue;
                client->publish({angles_topic(site, *mac, record->beaconId),
                                 angle_payload(record->beaconId, *mac, record->anglesH[i].mean,
                                               record->anglesV[i].mean, record->newest_report_ms)
                                     .dump(),
                                 0, false, true});
            }
        }
        if (now >= next_full_status) next_full_status = now + kAnchorStatusPeriod;
        // The anchor list changes rarely; a check each second catches a change soon enough.
        if (anchors_due || now >= next_change_check) {
            next_change_check = now + 1s;
            publish_anchor_statuses(now);
        }
    }
}

void mqtt_service::publish_anchor_statuses(std::chrono::steady_clock::time_point now) {
    const auto client = current_client();
    if (!client) return;
    std::string site;
    {
        thread_safety::mutex_lock lock(mutex_);
        site = settings_.site;
    }
    const auto records = current_anchor_statuses(web_.pipeline());
    std::set<std::string> listed;
    for (const auto& record : records) listed.insert(record.first);
    std::size_t budget = kAnchorStatusesPerPass;

    // An anchor that left the list (a rescan, "/api/clear") takes its retained status with it:
    // an empty retained message deletes it on the broker. Those beyond the budget go next pass.
    std::vector<std::string> gone;
    {
        thread_safety::mutex_lock lock(mutex_);
        for (auto it = anchor_payloads_.begin(); it != anchor_payloads_.end();) {
            it = listed.count(it->first) != 0 ? std::next(it) : anchor_payloads_.erase(it);
        }
        for (auto it = retained_anchors_.begin(); it != retained_anchors_.end() && budget > 0;) {
            if (listed.count(*it) != 0) {
                ++it;
                continue;
            }
            gone.push_back(*it);
            it = retained_anchors_.erase(it);
            --budget;
        }
    }
    for (const auto& mac : gone) {
        client->publish({anchor_status_topic(site, mac), "", 1, true, false});
    }

    // Changed statuses first, then those waiting longest, so a list longer than one pass's budget
    // is refreshed in turn rather than its head over and over.
    struct due_status {
        bool changed;
        std::chrono::steady_clock::time_point sent;
        const anchor_status_records::value_type* record;
        std::string key;
    };
    std::vector<due_status> due;
    {
        thread_safety::mutex_lock lock(mutex_);
        for (const auto& entry : records) {
            if (!topic_level_allowed(topic_anchor_id(entry.first))) continue;
            // A change is a change of state, link or configuration; the rate and the time since
            // the last report move all the time and go out with the periodic record.
            nlohmann::ordered_json steady = entry.second;
            steady.erase("reports_per_s");
            steady.erase("last_report_ms_ago");
            std::string key = steady.dump();
            const auto found = anchor_payloads_.find(entry.first);
            const bool changed = found == anchor_payloads_.end() || found->second.key != key;
            const auto sent = found == anchor_payloads_.end()
                                  ? std::chrono::steady_clock::time_point{}
                                  : found->second.sent;
            if (!changed && now - sent < kAnchorStatusPeriod) continue;
            due.push_back({changed, sent, &entry, std::move(key)});
        }
    }
    const std::size_t taken = std::min(budget, due.size());
    std::partial_sort(due.begin(), due.begin() + static_cast<std::ptrdiff_t>(taken), due.end(),
                      [](const due_status& a, const due_status& b) {
                          return a.changed != b.changed ? a.changed : a.sent < b.sent;
                      });
    due.resize(taken);
    for (auto& item : due) {
        const auto& [mac, record] = *item.record;
        {
            thread_safety::mutex_lock lock(mutex_);
            anchor_payloads_[mac] = {std::move(item.key), now};
            retained_anchors_.insert(mac);
        }
        client->publish({anchor_status_topic(site, mac), record.dump(), 1, true, false});
    }
}

void mqtt_service::on_broker_message(std::string_view, std::string_view payload) {
    auto& inbox = web_.pipeline().broker_reports;
    if (!inbox.is_link_on()) return;
    std::string line(payload.substr(0, std::min(payload.size(), kMaxReportLength + 1)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const auto mac = line.size() <= kMaxReportLength ? report_anchor_mac(line) : std::nullopt;
    bool parsed = false;
    if (mac) {
        try {
            parsed = df_report::parse_df_report(line).has_value();
        } catch (const std::exception&) {
            parsed = false;
        }
    }
    if (!parsed) {
        inbox.count_malformed();
        return;
    }
    inbox.offer(std::move(line), *mac);
}

void mqtt_service::on_connection_event(mqtt_link::connection_state state,
                                       const std::string& description) {
    const bool failure = state == mqtt_link::connection_state::disconnected ||
                         state == mqtt_link::connection_state::failed;
    const auto logger = log();
    if (failure) {
        logger->error("MQTT: {}", description);
    } else {
        logger->info("MQTT: {}", description);
    }
    if (state == mqtt_link::connection_state::connected) {
        // The worker publishes "online" and the anchors' status for the new connection.
        {
            thread_safety::mutex_lock lock(mutex_);
            anchors_due_ = true;
        }
        wake_.notify_all();
    }
}

}  // namespace app
