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

// Messages carry outside text (tag ids, file names, answers of devices): whatever it holds, a
// record stays one line of the console's form and no escape sequence reaches the terminal.
TEST(ConsoleLogging, ControlCharactersOfAMessageAreWrittenOut) {
    const struct {
        const char* outside;
        const char* written;
    } cases[] = {
        {"FACE\nINFO:routes:forged", "FACE\\nINFO:routes:forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"nul\x01\x7f", "nul\\x01\\x7f"},
        {"c1 \xc2\x9b"
         "2J \xc2\x9d",
         "c1 \\u009b2J \\u009d"},
        // Printable text, other UTF-8, backslashes and stray bytes stay as they are.
        {"Gabelstapler \xc3\xa9 \xe2\x82\xac C:\\x \xff",
         "Gabelstapler \xc3\xa9 \xe2\x82\xac C:\\x \xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outside);
        EXPECT_EQ(app::escape_control_characters(c.outside), c.written);
        app_test::log_capture log("logging_escape_test");
        app::console_logger("logging_escape_test")->warn("tag {} heard", c.outside);
        EXPECT_EQ(log.text(),
                  std::string("WARNING:logging_escape_test:tag ") + c.written + " heard\n");
    }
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
