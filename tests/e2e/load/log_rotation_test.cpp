// The engine log and the dump log of the real server under load with a cap of 1 MiB: every file
// stays within the cap plus one batch, starts as a new log starts, and the dump log's full files
// are whole JSON arrays; the oldest files beyond "log_keep_files" are gone.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instrumented_build.hpp"
#include "load_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCap = 1024 * 1024;
constexpr std::size_t kBatchRecords = 400;
// Enough reports for four files of each log: each solve adds about 700 bytes to the engine log
// and, with logging on, an object of about 1.5 kB to the dump log (one tag).
constexpr double kRate = e2e::kInstrumentedBuild ? 400 : 2000;
constexpr double kSeconds = e2e::kInstrumentedBuild ? 12 : 3;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct log_files {
    const char* current;
    const char* first_rotated;
    const char* second_rotated;
    const char* dropped;  // beyond "log_keep_files": 2
    const char* second_line_starts;
};

TEST(LogRotation, CappedLogsUnderLoadRotateIntoFilesThatStartAndEndAsTheLogDoes) {
    load::run_setup setup;
    setup.anchors = 4;
    setup.tags = 1;
    setup.dump_log = true;
    setup.settings = {{"log_max_mib", 1}, {"log_keep_files", 2}};
    load::load_run run(setup);
    run.warm_up();
    run.step(kRate, kSeconds);
    run.stop_server();
    const fs::path folder = run.server_folder();

    const log_files engine{"lsalgolog.json", "lsalgolog.1.json", "lsalgolog.2.json",
                           "lsalgolog.3.json", "[("};
    const log_files dump{"df_log.json", "df_log.1.json", "df_log.2.json", "df_log.3.json", "{"};
    for (const auto& log : {engine, dump}) {
        SCOPED_TRACE(log.current);
        EXPECT_FALSE(fs::exists(folder / log.dropped));
        for (const char* name : {log.current, log.first_rotated, log.second_rotated}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::exists(folder / name));
            const std::string text = read_file(folder / name);
            const auto lines = lines_of(text);
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines.front(), "[");
            EXPECT_EQ(lines[1].rfind(log.second_line_starts, 0), 0u) << lines[1].substr(0, 40);
            std::size_t longest = 0;
            for (const auto& line : lines) longest = std::max(longest, line.size() + 1);
            EXPECT_LE(text.size(), kCap + kBatchRecords * longest);
            EXPECT_EQ(text.back(), '\n');
        }
    }

    // A full engine log ends as the log does at process end, with the last call's ",".
    for (const char* name : {engine.first_rotated, engine.second_rotated}) {
        EXPECT_EQ(lines_of(read_file(folder / name)).back(), ",") << name;
    }
    // A full dump log is a JSON array of the pass records.
    for (const char* name : {dump.first_rotated, dump.second_rotated}) {
        SCOPED_TRACE(name);
        nlohmann::json array;
        ASSERT_NO_THROW(array = nlohmann::json::parse(read_file(folder / name)));
        ASSERT_TRUE(array.is_array());
        ASSERT_FALSE(array.empty());
        for (const auto& record : array) ASSERT_TRUE(record.contains("anchorMac"));
    }
    // The orderly end closed the current dump log with "]".
    EXPECT_EQ(lines_of(read_file(folder / dump.current)).back(), "]");
}

}  // namespace
