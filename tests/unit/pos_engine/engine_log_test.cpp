// The engine log "lsalgolog.json": set-up at load, 400-record batches, the log switch and the
// write at process end.
//
// load() runs once per process, so every case here needs a fresh one; CTest runs each case in its
// own process. Run by hand, the program runs the first case and skips the others.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lsq_locator/lsq_locator.hpp"

namespace {

namespace fs = std::filesystem;
using lsq_locator::ls_algo_3d_v2;
using lsq_locator::PosAnchor;
using lsq_locator::SingularMatrix;
using lsq_locator::to_string;

const char* const kLogFile = "lsalgolog.json";

// A fresh folder that becomes the working directory for the fixture's lifetime.
class InTemporaryDirectory : public testing::Test {
  protected:
    void SetUp() override {
        static bool claimed = false;
        if (claimed) GTEST_SKIP() << "needs a process of its own (ctest runs each case alone)";
        claimed = true;

        std::string pattern = (fs::temp_directory_path() / "pos_engine_log_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override {
        if (dir_.empty()) return;
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::ifstream file(dir_ / kLogFile);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir_;
    fs::path previous_;
};

// Two anchors whose lines cross at (3, 3, 0); the position of the call marks its records.
std::vector<PosAnchor> call_input(int call) {
    const double x = 0.001 * call;
    return {PosAnchor(x, 0.0, 0.0, 1, {45}, {"z"}, 0, 90),
            PosAnchor(6.0, 0.0, 0.0, 1, {135}, {"z"}, 0, 90)};
}

TEST_F(InTemporaryDirectory, BatchesOfFourHundredRecords) {
    // Before load: solving works and nothing is logged anywhere.
    EXPECT_NO_THROW(ls_algo_3d_v2(call_input(0)));
    EXPECT_FALSE(fs::exists(kLogFile));

    std::ofstream(kLogFile) << "left over from the last run\n";
    lsq_locator::load();
    EXPECT_TRUE(lsq_locator::log_lsalg);
    ASSERT_TRUE(fs::exists(kLogFile));
    EXPECT_EQ(fs::file_size(kLogFile), 0u);

    // "[" plus 199 calls are 399 held records; a failing call logs its input all the same.
    EXPECT_THROW(ls_algo_3d_v2({}), SingularMatrix);
    std::vector<std::vector<PosAnchor>> inputs;
    for (int call = 2; call <= 199; ++call) {
        inputs.push_back(call_input(call));
        ls_algo_3d_v2(inputs.back());
    }
    EXPECT_EQ(fs::file_size(kLogFile), 0u);

    const std::vector<PosAnchor> last = call_input(200);
    ls_algo_3d_v2(last);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines[0], "[");
    EXPECT_EQ(lines[1], "[]");
    EXPECT_EQ(lines[2], ",");
    EXPECT_EQ(lines[3], to_string(inputs.front()));
    EXPECT_EQ(lines[397], to_string(inputs.back()));
    EXPECT_EQ(lines[398], ",");
    EXPECT_EQ(lines[399], to_string(last));

    // A second load neither empties the file nor logs another "[".
    lsq_locator::load();
    EXPECT_EQ(log_lines().size(), 400u);

    // With the switch off, 400 more calls would fill the buffer twice over if they logged.
    lsq_locator::log_lsalg = false;
    for (int call = 0; call < 400; ++call) ls_algo_3d_v2(last);
    EXPECT_EQ(log_lines(), lines);
    lsq_locator::log_lsalg = true;
}

TEST_F(InTemporaryDirectory, LoadFailsWhenTheFileCannotBeOpened) {
    // A folder in the file's place cannot be opened for writing, whoever runs the test.
    fs::create_directory(kLogFile);
    try {
        lsq_locator::load();
        FAIL() << "load succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("lsalgolog.json"));
    }
    // Nothing was set up, so solving does not log; a later load in a usable place works.
    EXPECT_NO_THROW(ls_algo_3d_v2(call_input(1)));
    fs::remove(kLogFile);
    lsq_locator::load();
    EXPECT_TRUE(fs::exists(kLogFile));
    ls_algo_3d_v2(call_input(2));
}

TEST_F(InTemporaryDirectory, HeldRecordsAreWrittenAtOrderlyExit) {
    const std::vector<PosAnchor> input = call_input(7);
    EXPECT_EXIT(
        {
            lsq_locator::load();
            ls_algo_3d_v2(input);
            std::exit(fs::file_size(kLogFile) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_THAT(log_lines(), testing::ElementsAre("[", to_string(input), ","));
}

TEST_F(InTemporaryDirectory, TheWriterThreadWritesTheSameText) {
    // The writer thread writes the texts from copies of the records' fields, after the calls
    // returned: the text, the orientation's address included, is that of the caller's input.
    lsq_locator::load({.writer_thread = true});
    std::vector<std::vector<PosAnchor>> inputs;
    for (int call = 1; call <= 200; ++call) inputs.push_back(call_input(call));
    for (const auto& input : inputs) ls_algo_3d_v2(input);
    // "[" and 200 calls are 401 records: the first 400 go as a batch, the last "," stays held.
    std::size_t expected_bytes = 2 + 2 * (inputs.size() - 1);
    for (const auto& input : inputs) expected_bytes += to_string(input).size() + 1;
    for (int i = 0; i < 3000 && lsq_locator::engine_log_figures().bytes_written < expected_bytes;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines[0], "[");
    for (std::size_t call = 0; call + 1 < inputs.size(); ++call) {
        EXPECT_EQ(lines[1 + 2 * call], to_string(inputs[call])) << "call " << call;
        EXPECT_EQ(lines[2 + 2 * call], ",") << "call " << call;
    }
    EXPECT_EQ(lines[399], to_string(inputs.back()));
}

TEST_F(InTemporaryDirectory, ConcurrentCallsLogWholeRecords) {
    lsq_locator::load();
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 150;  // with "[" 1201 records: three batches reach the file
    std::vector<std::vector<PosAnchor>> inputs;
    for (int t = 0; t < kThreads; ++t) inputs.push_back(call_input(t + 1));
    std::vector<int> wrong(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int call = 0; call < kCallsEach; ++call) {
                    const auto est = ls_algo_3d_v2(inputs[t]);
                    if (std::abs(est[0] - 3.0 - 0.0005 * (t + 1)) > 1e-9) ++wrong[t];
                }
            });
        }
    }
    EXPECT_THAT(wrong, testing::Each(0));

    std::set<std::string> texts{","};
    for (const auto& input : inputs) texts.insert(to_string(input));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1200u);
    EXPECT_EQ(lines[0], "[");
    for (std::size_t k = 1; k < lines.size(); ++k) {
        EXPECT_TRUE(texts.count(lines[k])) << "line " << k << ": " << lines[k];
    }
    const auto commas = std::count(lines.begin(), lines.end(), ",");
    EXPECT_GE(commas, 599);
    EXPECT_LE(commas, 600);
}

}  // namespace
