#include "app/cluster/site_lock.hpp"

#include <df_report/millis.hpp>

#include "app/logging.hpp"
#include "app/postgresql/pg_connection.hpp"

namespace app {
namespace {

const std::shared_ptr<spdlog::logger>& site_lock_log() {
    static const auto logger = console_logger("cluster", spdlog::level::info);
    return logger;
}

}  // namespace

std::int64_t site_lock_key(const std::string& site) {
    // FNV-1a over a prefix of our own and the site, so that other users of advisory locks in the
    // same database are unlikely to meet the key.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : "aoa site lock:" + site) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

site_lock::site_lock(const std::string& url, std::optional<std::string> password,
                     const std::string& site, cluster_role& role)
    : site_lock(url, std::move(password), site, role, timing{}) {}

site_lock::site_lock(const std::string& url, std::optional<std::string> password,
                     const std::string& site, cluster_role& role, timing times)
    : url_(url),
      password_(std::move(password)),
      site_(site),
      key_(site_lock_key(site)),
      role_(role),
      times_(times) {
    check_pg_url(url_);
    thread_ = std::thread([this] { run(); });
}

site_lock::~site_lock() {
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void site_lock::run() {
    pg_connection db(url_, password_, "aoa-server cluster " + role_.state().name);
    bool held = false;
    std::string last_error;
    thread_safety::mutex_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        if (held) {
            if (!db.alive(times_.answer)) {
                role_.become_standby(df_report::now_ms(), true);
                held = false;
                db.close();
                site_lock_log()->warn(
                    "Standby: the database session that held the lock of site '{}' is "
                    "gone; publishing stopped",
                    site_);
            }
        } else {
            try {
                db.ensure();
                const auto taken =
                    db.exec("SELECT pg_try_advisory_lock($1)", {std::to_string(key_)});
                if (taken.text(0, 0) == "t") {
                    held = true;
                    last_error.clear();
                    role_.become_active(df_report::now_ms());
                    site_lock_log()->info(
                        "Active: this server holds the lock of site '{}' and publishes", site_);
                }
            } catch (const pg_error& error) {
                db.close();
                role_.set_error(error.what());
                // Once per kind of failure: a database that is down fails every try.
                if (error.what() != last_error) {
                    last_error = error.what();
                    site_lock_log()->error("The lock of site '{}' cannot be tried: {}", site_,
                                           last_error);
                }
            }
        }
        lock.lock();
        const auto wait = held ? times_.check : times_.retry;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!stopping_) {
            if (wake_.wait_until(mutex_, until) == std::cv_status::timeout) break;
        }
    }
    lock.unlock();
    if (held) role_.become_standby(df_report::now_ms(), false);
    db.close();
}

}  // namespace app
