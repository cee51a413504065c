// The writer thread in front of a log file: callers never wait for the disk, a writer that falls
// behind makes batches drop (counted), flush waits for what was handed on, and a full disk
// costs records, not the process.
#include <buffered_log/batch_file_sink.hpp>
#include <buffered_log/log_writer.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace log_test;

// A real file whose writes wait until the test opens the gate, like a disk that stalls.
class gated_file final : public buffered_log::log_file {
  public:
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool writing() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    bool open(const fs::path& path) override { return real_->open(path); }
    bool is_open() const override { return real_->is_open(); }
    std::size_t write(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.wait(lock, [&] { return open_; });
        waiting_ = false;
        return real_->write(bytes);
    }
    void truncate(std::uint64_t size) override { real_->truncate(size); }
    void close() override { real_->close(); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool waiting_ = false;
    std::unique_ptr<buffered_log::log_file> real_ = buffered_log::make_posix_log_file();
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {  // 30 s
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::vector<std::string> batch_of(int first, int count) {
    std::vector<std::string> batch;
    for (int i = first; i < first + count; ++i) batch.push_back("record " + std::to_string(i));
    return batch;
}

// A writer on a stalled disk with room for about two batches of ten records ("record N\n": 9 or
// 10 bytes), whose thread has taken records 0-9 and waits at the gate.
struct stalled_writer {
    temp_dir dir;
    gated_file* gate = nullptr;
    buffered_log::log_writer writer;

    stalled_writer() : writer(gated_log(dir.path() / "log.json", gate), write_mode(), 200) {
        writer.submit(batch_of(0, 10));
    }
    static buffered_log::write_mode write_mode() {
        return buffered_log::write_mode::on_writer_thread;
    }
    static std::unique_ptr<buffered_log::rotating_file> gated_log(const fs::path& path,
                                                                  gated_file*& gate) {
        auto gated = std::make_unique<gated_file>();
        gate = gated.get();
        return std::make_unique<buffered_log::rotating_file>(
            path, kDumpFormat, buffered_log::rotation{}, std::move(gated));
    }
};

TEST(LogWriter, AStalledDiskNeverHoldsUpTheCallerAndAFullQueueDropsWholeBatches) {
    stalled_writer stalled;
    temp_dir& dir = stalled.dir;
    gated_file* gate = stalled.gate;
    buffered_log::log_writer& writer = stalled.writer;
    ASSERT_TRUE(eventually([&] { return gate->writing(); }));
    // While the disk stalls, these return at once: two fit the queue, the rest are dropped.
    for (int b = 1; b <= 6; ++b) writer.submit(batch_of(10 * b, 10));
    EXPECT_EQ(writer.figures().records_dropped, 40u);

    gate->open_gate();
    writer.wait_written();
    std::string expected;
    for (const auto& line : batch_of(0, 30)) expected += line + "\n";
    EXPECT_EQ(read_file(dir.path() / "log.json"), expected);
    EXPECT_EQ(writer.figures().bytes_written, expected.size());
    EXPECT_EQ(writer.figures().records_dropped, 40u);
}

// Batches handed in as makers are made where they are written, and keep their place among the
// batches handed in whole.
TEST(LogWriter, MadeBatchesKeepTheirPlaceAndAreMadeWhereTheyAreWritten) {
    const struct {
        const char* name;
        buffered_log::write_mode mode;
        bool made_on_caller;
    } cases[] = {{"writer thread", buffered_log::write_mode::on_writer_thread, false},
                 {"on the caller", buffered_log::write_mode::on_caller, true}};
    for (const auto& c : cases) {
        temp_dir dir;
        buffered_log::log_writer writer(
            std::make_unique<buffered_log::rotating_file>(dir.path() / "log.json", kDumpFormat,
                                                          buffered_log::rotation{}),
            c.mode);
        const auto caller = std::this_thread::get_id();
        std::thread::id made_on;
        writer.submit(batch_of(0, 2));
        writer.submit(2, 20, [&] {
            made_on = std::this_thread::get_id();
            return batch_of(2, 2);
        });
        writer.submit(batch_of(4, 2));
        writer.submit(0, 0, [] { return batch_of(100, 1); });  // an empty batch is not made
        writer.wait_written();
        std::string expected;
        for (const auto& line : batch_of(0, 6)) expected += line + "\n";
        EXPECT_EQ(read_file(dir.path() / "log.json"), expected) << c.name;
        EXPECT_EQ(made_on == caller, c.made_on_caller) << c.name;
    }
}

TEST(LogWriter, AMadeBatchThatFindsTheQueueFullIsDroppedUnmadeAndCounted) {
    stalled_writer stalled;
    temp_dir& dir = stalled.dir;
    gated_file* gate = stalled.gate;
    buffered_log::log_writer& writer = stalled.writer;
    ASSERT_TRUE(eventually([&] { return gate->writing(); }));
    int made = 0;
    const auto maker = [&](int first) {
        return [&made, first] {
            ++made;
            return batch_of(first, 10);
        };
    };
    writer.submit(10, 150, maker(10));  // queued
    writer.submit(10, 150, maker(20));  // beyond the 200 bytes: dropped
    EXPECT_EQ(writer.figures().records_dropped, 10u);
    gate->open_gate();
    writer.wait_written();
    EXPECT_EQ(made, 1);
    std::string expected;
    for (const auto& line : batch_of(0, 20)) expected += line + "\n";
    EXPECT_EQ(read_file(dir.path() / "log.json"), expected);
}

TEST(BatchFileSink, FlushWaitsForTheWriterThreadAndTheEndWritesWhatIsHeld) {
    temp_dir dir;
    const fs::path path = dir.path() / "df_log.json";
    {
        auto writer = std::make_shared<buffered_log::log_writer>(
            std::make_unique<buffered_log::rotating_file>(path, kDumpFormat,
                                                          buffered_log::rotation{}),
            buffered_log::write_mode::on_writer_thread);
        auto sink = std::make_shared<buffered_log::batch_file_sink>(4, writer, spdlog::level::off);
        spdlog::logger logger("batch_test", sink);
        logger.set_pattern("%l %v");  // ignored: records are their message text alone
        logger.info("[");
        logger.info(R"({"a":1})");
        EXPECT_EQ(sink->held(), 2u);
        logger.flush();
        EXPECT_EQ(read_file(path), "[\n{\"a\":1}\n");
        for (int i = 0; i < 5; ++i) logger.info(",");  // four go as a batch, one stays held
        EXPECT_EQ(sink->held(), 1u);
        logger.info("]");
    }
    EXPECT_EQ(read_file(path), "[\n{\"a\":1}\n,\n,\n,\n,\n,\n]\n");
}

constexpr rlim_t kFileSizeLimit = 64 * 1024;

// Runs in a child: logs 4,000 records of 100 bytes (about six times what the limit lets in) and
// returns 0 when the file and the figures are as they should be, another code for each fault.
int log_past_the_file_size_limit(const fs::path& path) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    std::uint64_t dropped = 0;
    std::uint64_t written = 0;
    {
        auto writer = std::make_shared<buffered_log::log_writer>(
            std::make_unique<buffered_log::rotating_file>(path, kDumpFormat,
                                                          buffered_log::rotation{}),
            buffered_log::write_mode::on_writer_thread);
        auto sink =
            std::make_shared<buffered_log::batch_file_sink>(400, writer, spdlog::level::off);
        spdlog::logger logger("full_disk", sink);
        for (int i = 0; i < 4000; ++i) logger.info("{:099d}", i);
        logger.flush();
        dropped = writer->figures().records_dropped;
        written = writer->figures().bytes_written;
    }
    const std::string text = read_file(path);
    if (text.size() > kFileSizeLimit || text.size() != written) return 11;
    if (!text.empty() && text.back() != '\n') return 12;
    if (written / 100 + dropped != 4000) return 13;
    if (dropped < 3000) return 14;
    return 0;
}

// A file-size limit stands in for a full disk: with SIGXFSZ ignored, writes beyond it fail
// (EFBIG). Logging goes on, the file keeps only whole lines, and every record that did not fit
// is counted.
TEST(LogWriter, AFullDiskDropsAndCountsRecordsAndTheCallerGoesOn) {
    temp_dir dir;
    const fs::path path = dir.path() / "df_log.json";
    EXPECT_EXIT(std::_Exit(log_past_the_file_size_limit(path)), testing::ExitedWithCode(0), "");
}

}  // namespace
