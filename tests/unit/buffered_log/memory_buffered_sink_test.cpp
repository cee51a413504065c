#include <buffered_log/memory_buffered_sink.hpp>

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

namespace {

// A logger whose records land, message only, in `out` once the buffer hands them on.
struct BufferedLogger {
    explicit BufferedLogger(std::size_t capacity) {
        auto target = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        buffer = std::make_shared<buffered_log::memory_buffered_sink_mt>(capacity, target);
        logger = std::make_shared<spdlog::logger>("buffered_test", buffer);
        logger->set_pattern("%v");
        logger->set_level(spdlog::level::debug);
    }
    std::ostringstream out;
    std::shared_ptr<buffered_log::memory_buffered_sink_mt> buffer;
    std::shared_ptr<spdlog::logger> logger;
};

TEST(MemoryBufferedSink, WritesNothingUntilTheBufferIsFullThenEverythingInOrder) {
    BufferedLogger log(4);
    for (int i = 0; i < 3; ++i) log.logger->info("r{}", i);
    EXPECT_EQ(log.out.str(), "");
    EXPECT_EQ(log.buffer->held(), 3u);

    log.logger->info("r3");
    EXPECT_EQ(log.out.str(), "r0\nr1\nr2\nr3\n");
    EXPECT_EQ(log.buffer->held(), 0u);

    log.logger->info("r4");
    EXPECT_EQ(log.out.str(), "r0\nr1\nr2\nr3\n");
}

TEST(MemoryBufferedSink, AnErrorRecordEmptiesTheBufferAtOnce) {
    BufferedLogger log(400);
    log.logger->info("before");
    log.logger->error("failure");
    EXPECT_EQ(log.out.str(), "before\nfailure\n");
}

TEST(MemoryBufferedSink, FlushAndDestructionHandOnTheHeldRecords) {
    BufferedLogger log(400);
    log.logger->info("a");
    log.logger->flush();
    EXPECT_EQ(log.out.str(), "a\n");

    log.logger->info("b");
    log.logger.reset();
    log.buffer.reset();
    EXPECT_EQ(log.out.str(), "a\nb\n");
}

}  // namespace
