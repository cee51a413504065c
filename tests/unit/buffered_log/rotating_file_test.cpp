// Size-capped log files: where files are split, how each one starts and ends, the renaming of
// full files, and what a failing write leaves behind.
#include <buffered_log/rotating_file.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace log_test;

// Entries of varying length, each followed by the separator, after an opening "[".
std::vector<std::string> entries_with_separators(int count) {
    std::vector<std::string> records{"["};
    for (int i = 0; i < count; ++i) {
        records.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" +
                          std::string(20 + (i * 37) % 90, 'x') + "\"}");
        records.push_back(",");
    }
    return records;
}

struct SplitCase {
    const char* name;
    buffered_log::file_format format;
    const char* last_line_of_full_file;  // "]" or ","
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, FullFilesAreClosedAsTheFormatSaysAndNewOnesStartWithItsOpening) {
    temp_dir dir;
    const fs::path path = dir.path() / "df_log.json";
    constexpr std::uint64_t kCap = 2000;
    buffered_log::rotating_file file(path, GetParam().format, {.max_bytes = kCap, .keep_files = 3});
    ASSERT_TRUE(file.opened());

    // Batches of 50 records, as a memory buffer hands them on.
    const auto records = entries_with_separators(400);
    std::vector<std::string> batch;
    for (const auto& record : records) {
        batch.push_back(record);
        if (batch.size() == 50) {
            file.write(batch);
            batch.clear();
        }
    }
    file.write(batch);

    const std::vector<fs::path> files = {path, file.rotated_name(1), file.rotated_name(2),
                                         file.rotated_name(3)};
    EXPECT_EQ(file.rotated_name(1), dir.path() / "df_log.1.json");
    EXPECT_FALSE(fs::exists(file.rotated_name(4)));
    std::size_t longest = 0;
    for (const auto& r : records) longest = std::max(longest, r.size() + 1);
    for (const auto& name : files) {
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_LE(fs::file_size(name), kCap + longest) << name;
        const auto lines = lines_of(read_file(name));
        ASSERT_GE(lines.size(), 3u) << name;
        EXPECT_EQ(lines[0], "[") << name;
        EXPECT_EQ(lines[1].front(), '{') << name;
    }
    for (const auto& name : {file.rotated_name(1), file.rotated_name(2), file.rotated_name(3)}) {
        const auto lines = lines_of(read_file(name));
        EXPECT_EQ(lines.back(), GetParam().last_line_of_full_file) << name;
        if (GetParam().format.closing == std::vector<std::string>{"]"}) {
            EXPECT_TRUE(nlohmann::json::accept(read_file(name))) << name;
        }
    }

    // Nothing lost and nothing doubled: the entries of the four files follow each other.
    std::vector<int> numbers;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        for (const auto& line : lines_of(read_file(*it))) {
            if (line.front() == '{') numbers.push_back(nlohmann::json::parse(line)["n"]);
        }
    }
    ASSERT_FALSE(numbers.empty());
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    EXPECT_EQ(numbers.back(), 399);
    EXPECT_EQ(file.figures().records_dropped, 0u);
    std::uint64_t on_disk = 0;
    for (const auto& name : files) on_disk += fs::file_size(name);
    EXPECT_GE(file.figures().bytes_written, on_disk);  // the deleted older files count too
}

INSTANTIATE_TEST_SUITE_P(Formats, SplitTest,
                         testing::Values(SplitCase{"Engine", kEngineFormat, ","},
                                         SplitCase{"Dump", kDumpFormat, "]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RotatingFile, OlderFilesMoveUpAndTheOldestBeyondTheKeptCountIsDeleted) {
    struct KeepCase {
        unsigned keep;
        std::vector<std::string> expected;  // names in the folder after three splits
    };
    const std::vector<KeepCase> cases = {
        {0, {"log.json"}},
        {1, {"log.1.json", "log.json"}},
        {2, {"log.1.json", "log.2.json", "log.json"}},
        {5, {"log.1.json", "log.2.json", "log.3.json", "log.json"}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        buffered_log::rotating_file file(dir.path() / "log.json", kEngineFormat,
                                         {.max_bytes = 20, .keep_files = c.keep});
        // Each entry with its "," fills a file: four files in all.
        for (int i = 0; i < 4; ++i) file.write({"entry-" + std::to_string(i) + "-xxxxxxxx", ","});
        EXPECT_EQ(names_in(dir.path()), c.expected) << "keep " << c.keep;
        EXPECT_EQ(read_file(dir.path() / "log.json"), "[\nentry-3-xxxxxxxx\n,\n") << c.keep;
        if (c.keep >= 3) {
            EXPECT_EQ(read_file(dir.path() / "log.3.json"), "entry-0-xxxxxxxx\n,\n");
            EXPECT_EQ(read_file(dir.path() / "log.1.json"), "[\nentry-2-xxxxxxxx\n,\n");
        }
    }
}

TEST(RotatingFile, WithoutACapEverythingStaysInOneFile) {
    temp_dir dir;
    buffered_log::rotating_file file(dir.path() / "log.json", kDumpFormat, {});
    const auto records = entries_with_separators(2000);
    file.write(records);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log.json"});
    EXPECT_EQ(lines_of(read_file(dir.path() / "log.json")), records);
}

TEST(RotatingFile, AFileThatCannotBeOpenedDropsAndCountsItsRecords) {
    temp_dir dir;
    fs::create_directory(dir.path() / "log.json");
    buffered_log::rotating_file file(dir.path() / "log.json", kDumpFormat, {});
    EXPECT_FALSE(file.opened());
    file.write({"a", "b"});
    EXPECT_EQ(file.figures().records_dropped, 2u);
    // Opened again at the next write once it can be.
    fs::remove(dir.path() / "log.json");
    file.write({"c"});
    EXPECT_EQ(read_file(dir.path() / "log.json"), "c\n");
    EXPECT_EQ(file.figures().records_dropped, 2u);
    EXPECT_EQ(file.figures().bytes_written, 2u);
}

// A write that fails part-way through a batch: the records that reached the file whole stay,
// the one cut in two is taken off again, the rest of the batch is dropped and counted, and the
// next batch is written once the file takes writes again.
TEST(RotatingFile, AWriteErrorInTheMiddleOfABatchLeavesWholeLinesAndCountsTheRest) {
    struct FaultCase {
        std::size_t accepted_bytes;  // what the file takes before the write fails
        std::vector<std::string> kept;
    };
    const std::vector<std::string> batch = {"alpha", "beta", "gamma", "delta", "epsilon"};
    const std::vector<FaultCase> cases = {
        {0, {}},
        {3, {}},                                    // inside "alpha"
        {6, {"alpha"}},                             // just after "alpha\n"
        {13, {"alpha", "beta"}},                    // inside "gamma"
        {29, {"alpha", "beta", "gamma", "delta"}},  // inside "epsilon"
    };
    for (const auto& c : cases) {
        temp_dir dir;
        auto failing = std::make_unique<failing_file>();
        failing_file* fault = failing.get();
        buffered_log::rotating_file file(dir.path() / "log.json", kDumpFormat, {},
                                         std::move(failing));
        fault->budget = c.accepted_bytes;
        file.write(batch);
        std::string expected;
        for (const auto& line : c.kept) expected += line + "\n";
        EXPECT_EQ(read_file(dir.path() / "log.json"), expected) << c.accepted_bytes;
        EXPECT_EQ(file.figures().records_dropped, batch.size() - c.kept.size()) << c.accepted_bytes;
        EXPECT_EQ(file.figures().bytes_written, expected.size()) << c.accepted_bytes;

        fault->budget = std::string::npos;
        file.write({"zeta"});
        EXPECT_EQ(read_file(dir.path() / "log.json"), expected + "zeta\n") << c.accepted_bytes;
    }
}

}  // namespace
