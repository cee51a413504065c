// "/api/history", "/api/history.csv", "/api/tags" and "/api/events". The queries run on a worker
// thread of their own (the io thread keeps serving "/time" and the streams meanwhile), one at a
// time, and complete their responses themselves. The CSV export is sent in chunks of kCsvPageRows
// rows, the next page read only once the previous chunk is written, so a month of one tag never
// sits in memory and a slow client slows only its own export; an export the client stops reading
// (past the server's write time-out) or that fails is logged.
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/history/history_routes.hpp"
#include "app/history/zone_event_json.hpp"
#include "app/http/http_response.hpp"
#include "app/http/link_worker.hpp"
#include "app/logging.hpp"
#include "history_query.hpp"

namespace app {
namespace {

constexpr std::size_t kCsvPageRows = 10000;
constexpr const char* kHistoryOff = "History is off (see \"history\" in config.json)";

const history_store& store_of(const history_recorder* recorder) {
    if (recorder == nullptr) {
        throw http_error(restinio::status_service_unavailable(), kHistoryOff);
    }
    return recorder->store();
}

// A query on the worker: a store that cannot answer (its file gone, a broken database) is 503
// with the store's message, not a server fault.
json_answer answer_of(const std::function<json_answer()>& query) {
    try {
        return query();
    } catch (const history_error& error) {
        throw http_error(restinio::status_service_unavailable(), error.what());
    }
}

handling_status post_query(link_worker& worker, const request_handle& request,
                           std::function<json_answer()> query) {
    return post_to_link_worker(worker, request,
                               [query = std::move(query)] { return answer_of(query); });
}

// The "/api/tags" page asked by `query`: "limit" (1 to kHistoryPageLimit, the default) and
// "after" (the "next" of the previous page), each at most once.
struct tag_page {
    std::optional<std::string> after;
    std::size_t limit = kHistoryPageLimit;
};

tag_page tag_page_of(const request_handle& request) {
    const auto params = [&] {
        try {
            return restinio::parse_query(request->header().query());
        } catch (const std::exception&) {
            throw http_error(restinio::status_bad_request(),
                             "The query string is not valid URL encoding");
        }
    }();
    tag_page page;
    std::set<std::string_view> seen;
    for (const auto& [key, value] : params) {
        if (key != "limit" && key != "after") {
            throw http_error(
                restinio::status_bad_request(),
                "Unknown parameter \"" + std::string(key) + "\" (known: limit, after)");
        }
        if (!seen.insert(key).second) {
            throw http_error(restinio::status_bad_request(),
                             "\"" + std::string(key) + "\" is given twice");
        }
        if (key == "after") {
            if (value.empty()) {
                throw http_error(restinio::status_bad_request(),
                                 "\"after\" must be the \"next\" of an earlier answer");
            }
            page.after = std::string(value);
            continue;
        }
        std::int64_t limit = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
        if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
            throw http_error(restinio::status_bad_request(),
                             "\"limit\" must be a whole number, not '" + std::string(value) + "'");
        }
        if (limit < 1)
            throw http_error(restinio::status_bad_request(), "\"limit\" must be at least 1");
        page.limit = std::min<std::size_t>(static_cast<std::size_t>(limit), kHistoryPageLimit);
    }
    return page;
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

    csv_export(std::shared_ptr<const history_recorder> recorder, std::weak_ptr<link_worker> worker,
               history_range range, builder response)
        : recorder_(std::move(recorder)),
          worker_(std::move(worker)),
          range_(std::move(range)),
          response_(std::move(response)) {
        remaining_ = range_.limit;
    }

    // On the worker.
    void start() {
        response_.append_chunk(std::string("time,x,y,z,anchors,floor\n"));
        send_page();
    }

  private:
    // The worker reads each page; the io thread says when a chunk is written.
    void next_page() {
        const auto worker = worker_.lock();
        if (!worker) {
            response_.done();
            return;
        }
        worker->post([self = shared_from_this()] { self->send_page(); });
    }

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
            console_logger("history")->error("CSV export of '{}' stopped after {} rows: {}",
                                             *range_.tag, sent_, error.what());
            response_.done();
            return;
        }
        remaining_ -= rows;
        sent_ += rows;
        if (!text.empty()) response_.append_chunk(std::move(text));
        if (rows < page.limit || remaining_ == 0) {
            response_.done();
            return;
        }
        response_.flush([self = shared_from_this()](const asio::error_code& error) {
            if (error) {
                console_logger("history")->warn(
                    "CSV export of '{}' aborted after {} rows: the client stopped reading or "
                    "went away ({})",
                    *self->range_.tag, self->sent_, error.message());
                return;
            }
            self->next_page();
        });
    }

    std::shared_ptr<const history_recorder> recorder_;
    std::weak_ptr<link_worker> worker_;
    std::size_t sent_ = 0;
    history_range range_;
    builder response_;
    std::size_t remaining_ = 0;
};

}  // namespace

void register_history_routes(web_application& web, std::shared_ptr<const history_recorder> recorder,
                             std::shared_ptr<link_worker> worker) {
    auto& router = web.router();

    router.http_get("/api/history", [recorder, worker](request_handle request, route_params) {
        auto range = query_of(request, {});
        return post_query(*worker, request, [recorder, range]() mutable {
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
            return json_answer{restinio::status_ok(), std::move(body)};
        });
    });

    router.http_get("/api/history.csv", [recorder, worker](request_handle request, route_params) {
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
        auto exporting = std::make_shared<csv_export>(recorder, std::weak_ptr<link_worker>(worker),
                                                      std::move(range), std::move(response));
        worker->post([exporting] { exporting->start(); });
        return restinio::request_accepted();
    });

    router.http_get("/api/tags", [recorder, worker](request_handle request, route_params) {
        const auto page = tag_page_of(request);
        return post_query(*worker, request, [recorder, page] {
            // One more tells whether a next page exists.
            auto found = store_of(recorder.get()).tags(page.after, page.limit + 1);
            nlohmann::ordered_json body{{"tags", nlohmann::ordered_json::array()},
                                        {"next", nullptr}};
            for (std::size_t i = 0; i < found.size() && i < page.limit; ++i) {
                const auto& span = found[i];
                body["tags"].push_back(
                    {{"tag", span.tag}, {"first", span.first}, {"last", span.last}});
            }
            if (found.size() > page.limit) body["next"] = found[page.limit - 1].tag;
            return json_answer{restinio::status_ok(), std::move(body)};
        });
    });

    router.http_get("/api/events", [recorder, worker](request_handle request, route_params) {
        auto range = query_of(request, {false, kHistoryPageLimit});
        return post_query(*worker, request, [recorder, range]() mutable {
            const std::size_t limit = range.limit;
            ++range.limit;
            auto found = store_of(recorder.get()).events(range);
            nlohmann::ordered_json body{{"events", nlohmann::ordered_json::array()},
                                        {"next", nullptr}};
            for (std::size_t i = 0; i < found.size() && i < limit; ++i) {
                body["events"].push_back(zone_event_json(found[i]));
            }
            if (found.size() > limit) {
                body["next"] = history_cursor(found[limit - 1].time, found[limit - 1].seq);
            }
            return json_answer{restinio::status_ok(), std::move(body)};
        });
    });
}

}  // namespace app
