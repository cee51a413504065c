#include "app/postgresql/pg_connection.hpp"

#include <poll.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace app {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// Settings that keep a dead peer from holding a call for long; a URL that sets them wins.
constexpr const char* kDefaults[][2] = {
    {"connect_timeout", "5"},  {"keepalives_idle", "5"},      {"keepalives_interval", "2"},
    {"keepalives_count", "3"}, {"tcp_user_timeout", "10000"},
};

std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct parsed_options {
    PQconninfoOption* options = nullptr;
    ~parsed_options() { PQconninfoFree(options); }
    bool has(const char* keyword) const {
        for (auto* option = options; option && option->keyword; ++option) {
            if (std::strcmp(option->keyword, keyword) == 0) return option->val && *option->val;
        }
        return false;
    }
};

parsed_options parse(const std::string& url) {
    char* error = nullptr;
    parsed_options parsed;
    parsed.options = PQconninfoParse(url.c_str(), &error);
    if (!parsed.options) {
        const std::string message = error ? trimmed(error) : "out of memory";
        PQfreemem(error);
        throw pg_error("The PostgreSQL URL is not valid: " + message);
    }
    return parsed;
}

}  // namespace

void check_pg_url(const std::string& url) {
    std::string_view rest;
    for (const auto scheme : kSchemes) {
        if (url.starts_with(scheme)) rest = std::string_view(url).substr(scheme.size());
    }
    if (rest.data() == nullptr) {
        throw pg_error("The PostgreSQL URL must start with postgresql://");
    }
    // Checked on the text first, so that no message below can echo a password.
    const auto authority = rest.substr(0, rest.find_first_of("/?"));
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos &&
        authority.substr(0, at).find(':') != std::string_view::npos) {
        throw pg_error(
            "The PostgreSQL URL must not hold a password: set AOA_PG_PASSWORD or use a pgpass or "
            "service file");
    }
    if (parse(url).has("password")) {
        throw pg_error(
            "The PostgreSQL URL must not hold a password: set AOA_PG_PASSWORD or use a pgpass or "
            "service file");
    }
}

std::string pg_result::text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t pg_result::integer(int row, int column) const {
    const char* value = PQgetvalue(result_.get(), row, column);
    const char* end = value + PQgetlength(result_.get(), row, column);
    std::int64_t number = 0;
    const auto [stop, error] = std::from_chars(value, end, number);
    if (error != std::errc() || stop != end) throw pg_error("PostgreSQL: not a whole number");
    return number;
}

double pg_result::real(int row, int column) const {
    const char* value = PQgetvalue(result_.get(), row, column);
    const char* end = value + PQgetlength(result_.get(), row, column);
    double number = 0;
    const auto [stop, error] = std::from_chars(value, end, number);
    if (error != std::errc() || stop != end) throw pg_error("PostgreSQL: not a number");
    return number;
}

std::int64_t pg_result::affected() const {
    const char* count = PQcmdTuples(result_.get());
    return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

pg_connection::pg_connection(std::string url, std::optional<std::string> password,
                             std::string application)
    : url_(std::move(url)), password_(std::move(password)), application_(std::move(application)) {
    check_pg_url(url_);
}

pg_connection::~pg_connection() {
    close();
}

bool pg_connection::connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void pg_connection::close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool pg_connection::ensure() {
    if (connected()) return false;
    close();
    const auto given = parse(url_);
    // The URL first: the keywords after it override what it says, the defaults only fill in.
    std::vector<const char*> keywords{"dbname"};
    std::vector<const char*> values{url_.c_str()};
    if (password_) {
        keywords.push_back("password");
        values.push_back(password_->c_str());
    }
    if (!given.has("application_name")) {
        keywords.push_back("application_name");
        values.push_back(application_.c_str());
    }
    for (const auto& setting : kDefaults) {
        if (given.has(setting[0])) continue;
        keywords.push_back(setting[0]);
        values.push_back(setting[1]);
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!conn_) throw pg_error("PostgreSQL: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = trimmed(PQerrorMessage(conn_));
        close();
        throw pg_error("Unable to connect to PostgreSQL: " + message);
    }
    // The server's notices ("already exists, skipping") are no news for the console.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    return true;
}

void pg_connection::fail(const std::string& what) {
    const std::string message = conn_ ? trimmed(PQerrorMessage(conn_)) : "not connected";
    throw pg_error("PostgreSQL: " + what + ": " + message);
}

pg_result pg_connection::checked(PGresult* raw, const std::string& what) {
    pg_result result(raw);
    const auto status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = raw ? trimmed(PQresultErrorMessage(raw)) : "";
        throw pg_error("PostgreSQL: " + what + ": " +
                       (message.empty() ? trimmed(PQerrorMessage(conn_)) : message));
    }
    return result;
}

pg_result pg_connection::exec(const std::string& sql) {
    if (!conn_) fail("query");
    return checked(PQexec(conn_, sql.c_str()), "query");
}

pg_result pg_connection::exec(const std::string& sql,
                              const std::vector<std::optional<std::string>>& params) {
    if (!conn_) fail("query");
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    return checked(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0),
                   "query");
}

void pg_connection::copy_in(const std::string& sql, const std::string& data) {
    if (!conn_) fail("copy");
    {
        pg_result start(PQexec(conn_, sql.c_str()));
        if (PQresultStatus(start.raw()) != PGRES_COPY_IN) {
            checked(start.release(), "copy");
            throw pg_error("PostgreSQL: copy: the command is no COPY FROM STDIN");
        }
    }
    // Sent in pieces so that libpq's buffer stays small.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        const std::size_t size = std::min(kPiece, data.size() - at);
        if (PQputCopyData(conn_, data.data() + at, static_cast<int>(size)) != 1) fail("copy");
    }
    if (PQputCopyEnd(conn_, nullptr) != 1) fail("copy");
    // The COPY's own result, then the null that ends the command.
    std::optional<pg_error> problem;
    while (PGresult* raw = PQgetResult(conn_)) {
        try {
            checked(raw, "copy");
        } catch (const pg_error& error) {
            if (!problem) problem = error;
        }
    }
    if (problem) throw *problem;
}

bool pg_connection::alive(std::chrono::milliseconds within) {
    if (!connected()) return false;
    if (PQsendQuery(conn_, "SELECT 1") != 1) return false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
        if (PQconsumeInput(conn_) != 1) return false;
        if (PQisBusy(conn_) == 0) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd socket{PQsocket(conn_), POLLIN, 0};
        if (::poll(&socket, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    bool ok = true;
    while (PGresult* result = PQgetResult(conn_)) {
        ok = ok && PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
    }
    return ok && connected();
}

void append_copy_text(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

void append_copy_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        char buffer[32];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, end);
    }
}

void append_copy_integer(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

}  // namespace app
