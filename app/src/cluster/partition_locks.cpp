#include "app/cluster/partition_locks.hpp"

#include <algorithm>

#include <df_report/millis.hpp>

#include "app/logging.hpp"
#include "app/postgresql/pg_connection.hpp"

namespace app {
namespace {

const std::shared_ptr<spdlog::logger>& partition_log() {
    static const auto logger = console_logger("cluster", spdlog::level::info);
    return logger;
}

}  // namespace

std::int64_t partition_lock_key(const std::string& site, int partitions, int partition) {
    // A prefix of its own keeps these keys apart from the site lock's and from other users of
    // advisory locks in the same database.
    std::uint64_t hash = 14695981039346656037ULL;
    const std::string text = "aoa partition lock:" + site + "/" + std::to_string(partitions) + "/" +
                             std::to_string(partition);
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

partition_locks::partition_locks(const std::string& url, std::optional<std::string> password,
                                 const std::string& site, int partitions, int max_partitions,
                                 cluster_role& role, site_lock::timing times)
    : url_(url),
      password_(std::move(password)),
      site_(site),
      partitions_(std::clamp(partitions, 1, kMaxPartitions)),
      max_partitions_(max_partitions <= 0 ? partitions_ : std::min(max_partitions, partitions_)),
      role_(role),
      times_(times) {
    check_pg_url(url_);
    thread_ = std::thread([this] { run(); });
}

partition_locks::~partition_locks() {
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void partition_locks::run() {
    pg_connection db(url_, password_, "aoa-server cluster " + role_.state().name);
    std::uint64_t held = 0;
    int count = 0;
    std::string last_error;
    auto next_try = std::chrono::steady_clock::now();
    const auto drop_all = [&](bool lost_session) {
        role_.lose_partitions(df_report::now_ms(), lost_session);
        held = 0;
        count = 0;
        db.close();
    };
    thread_safety::mutex_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        if (count > 0 && !db.alive(times_.answer)) {
            drop_all(true);
            partition_log()->warn(
                "The database session that held partitions of site '{}' is gone; their "
                "publishing stopped",
                site_);
        }
        const auto now = std::chrono::steady_clock::now();
        if (count < max_partitions_ && now >= next_try) {
            next_try = now + times_.retry;
            try {
                db.ensure();
                for (int p = 0; p < partitions_ && count < max_partitions_; ++p) {
                    if ((held & (std::uint64_t{1} << p)) != 0) continue;
                    const auto taken =
                        db.exec("SELECT pg_try_advisory_lock($1)",
                                {std::to_string(partition_lock_key(site_, partitions_, p))});
                    if (taken.text(0, 0) != "t") continue;
                    held |= std::uint64_t{1} << p;
                    ++count;
                    role_.take_partition(p, df_report::now_ms());
                    partition_log()->info(
                        "This server holds partition {} of {} of site '{}' and publishes "
                        "its tags",
                        p, partitions_, site_);
                }
                last_error.clear();
            } catch (const pg_error& error) {
                // The session may be gone, and the locks with it.
                if (count > 0) {
                    drop_all(true);
                } else {
                    db.close();
                }
                role_.set_error(error.what());
                // Once per kind of failure: a database that is down fails every try.
                if (error.what() != last_error) {
                    last_error = error.what();
                    partition_log()->error("The partitions of site '{}' cannot be tried: {}", site_,
                                           last_error);
                }
            }
        }
        lock.lock();
        auto until = next_try;
        if (count > 0) until = std::min(until, std::chrono::steady_clock::now() + times_.check);
        if (count >= max_partitions_) until = std::chrono::steady_clock::now() + times_.check;
        while (!stopping_) {
            if (wake_.wait_until(mutex_, until) == std::cv_status::timeout) break;
        }
    }
    lock.unlock();
    if (count > 0) role_.lose_partitions(df_report::now_ms(), false);
    db.close();
}

}  // namespace app
