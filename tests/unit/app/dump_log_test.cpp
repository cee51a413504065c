#include "app/dump_log.hpp"

#include <string>

#include <gtest/gtest.h>

#include "app/mode_flags.hpp"
#include "test_support.hpp"

namespace {

using app_test::read_text;

TEST(DumpLog, StartsEmptyAndHoldsRecordsUntilFlushedOrFull) {
    app_test::temp_folder folder;
    const auto file = folder.path() / "df_log.json";
    app_test::write_text(file, "earlier run\n");

    app::dump_log log;
    log.open(file.string());
    EXPECT_EQ(read_text(file), "");
    app::mode_flags flags;

    flags.df_logger_on = true;
    log.append(flags, "[");
    log.append(flags, "{\"a\":1}");
    EXPECT_EQ(read_text(file), "");
    log.flush();
    EXPECT_EQ(read_text(file), "[\n{\"a\":1}\n");

    for (std::size_t i = 0; i < app::DUMP_LOG_BUFFERED_RECORDS - 1; ++i) log.append(flags, ",");
    EXPECT_EQ(read_text(file), "[\n{\"a\":1}\n");
    log.append(flags, "]");
    EXPECT_EQ(read_text(file).size(),
              std::string("[\n{\"a\":1}\n").size() + 2 * (app::DUMP_LOG_BUFFERED_RECORDS - 1) + 2);
}

TEST(DumpLog, WritesNothingWhileLoggingIsOff) {
    app_test::temp_folder folder;
    const auto file = folder.path() / "df_log.json";
    app::dump_log log;
    log.open(file.string());
    app::mode_flags flags;

    flags.df_logger_on = false;
    log.append(flags, "[");
    log.flush();
    EXPECT_EQ(read_text(file), "");

    flags.df_logger_on = true;
    log.append(flags, "]");
    log.flush();
    EXPECT_EQ(read_text(file), "]\n");
    flags.df_logger_on = false;
}

// Each pipeline has its own dump log: two open at once (two servers in one test program) keep
// their records and their figures apart.
TEST(DumpLog, TwoLogsKeepTheirRecordsApart) {
    app_test::temp_folder folder;
    const auto first_file = folder.path() / "first.json";
    const auto second_file = folder.path() / "second.json";
    app::dump_log first;
    app::dump_log second;
    first.open(first_file.string());
    second.open(second_file.string());
    app::mode_flags flags;
    flags.df_logger_on = true;

    first.append(flags, "[");
    second.append(flags, "]");
    second.append(flags, "]");
    first.flush();
    second.flush();
    EXPECT_EQ(read_text(first_file), "[\n");
    EXPECT_EQ(read_text(second_file), "]\n]\n");
    EXPECT_EQ(first.figures().bytes_written, 2u);
    EXPECT_EQ(second.figures().bytes_written, 4u);
}

}  // namespace
