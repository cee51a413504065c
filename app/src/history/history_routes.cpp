// "/api/history", "/api/history.csv", "/api/tags" and "/api/events". The queries run on the io
// thread, a page at a time: the CSV export is sent in chunks of kCsvPageRows rows, the next page
// read only once the previous chunk is written, so a month of one tag never sits in memory and a
// slow client slows only its own export.
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/history/history_routes.hpp"
#include "app/history/zone_event_json.hpp"
#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "history_query.hpp"

namespace app {
namespace {

constexpr std::size_t kCsvPageRows = 2000;
constexpr const char* kHistoryOff = "History is off (see \"history\" in config.json)";

const history_store& store_of(const history_recorder* recorder) {
    if (recorder == nullptr) {
        throw http_error(restinio::status_service_unavailable(), kHistoryOff);
    }
    return recorder->store();
}

history_range query_of(const request_handle& request, const history_query_rules& rules) {
    try {
        return parse_history_query(request->header().query(), rules);
    } catch (const std::invalid_argument& error) {
        throw http_error(restinio::status_bad_request(), error.what());
    }
}

// A tag as part of a file name: letters, digits, '-' and '_' only.
std::string file_name_part(const std::string& tag) {
    std::string part;
    for (const char c : tag) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        part += plain ? c : '_';
    }
    return part.substr(0, 64);
}

void add_common_headers(restinio::http_header_fields_t& fields) {
    set_no_cache_headers(fields);
    fields.set_field("X-Frame-Options", "DENY");
    fields.set_field("Content-Security-Policy", "frame-ancestors 'none'");
}

// One CSV export under way: the response and where the next page starts.
class csv_export : public std::enable_shared_from_this<csv_export> {
  public:
    using builder = restinio::response_builder_t<restinio::chunked_output_t>;

    csv_export(std::shared_ptr<const history_recorder> recorder, history_range range,
               builder response)
        : recorder_(std::move(recorder)), range_(std::move(range)), response_(std::move(response)) {
        remaining_ = range_.limit;
    }

    void start() {
        response_.append_chunk(std::string("time,x,y,z,anchors,floor\n"));
        send_page();
    }

  private:
    void send_page() {
        history_range page = range_;
        page.limit = std::min(kCsvPageRows, remaining_);
        std::string text;
        std::size_t rows = 0;
        try {
            rows = store_of(recorder_.get()).positions(page, [&](const history_row& row) {
                fmt::format_to(std::back_inserter(text), "{},{},{},{},{},{}\n", row.time, row.x,
                               row.y, row.z, row.anchors, row.floor);
                range_.after_time = row.time;
                range_.after_seq = row.seq;
            });
        } catch (const std::exception& error) {
            // The status line is gone: ending the body early is all that is left.
            console_logger("history")->error("CSV export stopped: {}", error.what());
            response_.done();
            return;
        }
        remaining_ -= rows;
        if (!text.empty()) response_.append_chunk(std::move(text));
        if (rows < page.limit || remaining_ == 0) {
            response_.done();
            return;
        }
        response_.flush([self = shared_from_this()](const asio::error_code& error) {
            if (!error) self->send_page();
        });
    }

    std::shared_ptr<const history_recorder> recorder_;
    history_range range_;
    builder response_;
    std::size_t remaining_ = 0;
};

}  // namespace

void register_history_routes(web_application& web,
                             std::shared_ptr<const history_recorder> recorder) {
    auto& router = web.router();

    router.http_get("/api/history", [recorder](request_handle request, route_params) {
        auto range = query_of(request, {});
        const std::size_t limit = range.limit;
        ++range.limit;  // one more tells whether a next page exists
        auto rows = nlohmann::ordered_json::array();
        std::optional<std::string> next;
        history_row last;
        store_of(recorder.get()).positions(range, [&](const history_row& row) {
            if (rows.size() == limit) {
                next = history_cursor(last.time, last.seq);
                return;
            }
            rows.push_back({{"time", row.time},
                            {"x", row.x},
                            {"y", row.y},
                            {"z", row.z},
                            {"anchors", row.anchors},
                            {"floor", row.floor}});
            last = row;
        });
        nlohmann::ordered_json body{{"rows", std::move(rows)}, {"next", nullptr}};
        if (next) body["next"] = *next;
        return send_json(request, {restinio::status_ok(), std::move(body)});
    });

    router.http_get("/api/history.csv", [recorder](request_handle request, route_params) {
        auto range = query_of(request, {true, std::nullopt});
        store_of(recorder.get());
        const std::string disposition =
            "attachment; filename=\"history-" + file_name_part(*range.tag) + ".csv\"";
        if (request->header().method() == restinio::http_method_head()) {
            auto response = request->create_response<restinio::user_controlled_output_t>();
            response.append_header(restinio::http_field::content_type, "text/csv; charset=utf-8");
            response.append_header(restinio::http_field::content_disposition, disposition);
            add_common_headers(response.header());
            return response.done();
        }
        auto response = request->create_response<restinio::chunked_output_t>();
        response.append_header(restinio::http_field::content_type, "text/csv; charset=utf-8");
        response.append_header(restinio::http_field::content_disposition, disposition);
        add_common_headers(response.header());
        std::make_shared<csv_export>(recorder, std::move(range), std::move(response))->start();
        return restinio::request_accepted();
    });

    router.http_get("/api/tags", [recorder](request_handle request, route_params) {
        if (!request->header().query().empty()) {
            throw http_error(restinio::status_bad_request(), "\"/api/tags\" takes no parameters");
        }
        auto tags = nlohmann::ordered_json::array();
        for (const auto& span : store_of(recorder.get()).tags()) {
            tags.push_back({{"tag", span.tag}, {"first", span.first}, {"last", span.last}});
        }
        return send_json(request, {restinio::status_ok(), {{"tags", std::move(tags)}}});
    });

    router.http_get("/api/events", [recorder](request_handle request, route_params) {
        auto range = query_of(request, {false, kHistoryPageLimit});
        const std::size_t limit = range.limit;
        ++range.limit;
        auto found = store_of(recorder.get()).events(range);
        nlohmann::ordered_json body{{"events", nlohmann::ordered_json::array()}, {"next", nullptr}};
        for (std::size_t i = 0; i < found.size() && i < limit; ++i) {
            body["events"].push_back(zone_event_json(found[i]));
        }
        if (found.size() > limit) {
            body["next"] = history_cursor(found[limit - 1].time, found[limit - 1].seq);
        }
        return send_json(request, {restinio::status_ok(), std::move(body)});
    });
}

}  // namespace app
