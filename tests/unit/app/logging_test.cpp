#include "app/logging.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

TEST(ConsoleLogging, LinesReadLevelNameMessageWithTheLevelNamesOfTheConsole) {
    app_test::log_capture log("logging_test", spdlog::level::debug);
    const auto logger = app::console_logger("logging_test");
    logger->debug("d {}", 1);
    logger->info("i");
    logger->warn("w");
    logger->error("e");
    logger->critical("c");
    EXPECT_EQ(log.text(),
              "DEBUG:logging_test:d 1\nINFO:logging_test:i\nWARNING:logging_test:w\n"
              "ERROR:logging_test:e\nCRITICAL:logging_test:c\n");
}

TEST(ConsoleLogging, LoggersKeepTheLevelOfTheirCreation) {
    const auto first = app::console_logger("level_test", spdlog::level::debug);
    const auto second = app::console_logger("level_test", spdlog::level::err);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->level(), spdlog::level::debug);

    app::init_console_logging();
    EXPECT_EQ(spdlog::default_logger()->name(), "root");
    EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::info);
}

}  // namespace
