#include <anchorsim/logs.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <test_support/socat_pair.hpp>

namespace {

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Logs : public ::testing::Test {
  protected:
    Logs() {
        // Left-overs of an earlier run must go.
        for (const char* name : {"anchorsim.log", "anchorlog.csv", "taglog.csv"}) {
            std::ofstream(dir.path() / name) << "old line\n";
        }
        auto console_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(console);
        logs = anchorsim::setup_logs(dir.path(), console_sink);
    }
    std::vector<std::string> file(const char* name) { return lines_of(dir.path() / name); }

    test_support::TempDir dir;
    std::ostringstream console;
    std::shared_ptr<anchorsim::Logs> logs;
};

TEST_F(Logs, StartEmptyWithTheBareCsvHeaders) {
    EXPECT_EQ(file("anchorlog.csv"),
              std::vector<std::string>{std::string(anchorsim::kAnchorCsvHeader)});
    EXPECT_EQ(file("taglog.csv"), std::vector<std::string>{std::string(anchorsim::kTagCsvHeader)});
    EXPECT_EQ(file("anchorsim.log"),
              (std::vector<std::string>{
                  "anchorlog   : INFO     " + std::string(anchorsim::kAnchorCsvHeader),
                  "taglog      : INFO     " + std::string(anchorsim::kTagCsvHeader)}));
}

TEST_F(Logs, ProgramRecordsGoToConsoleAndTwiceToTheProgramLog) {
    struct Case {
        spdlog::level::level_enum level;
        const char* name;
    };
    const Case cases[] = {{spdlog::level::debug, "DEBUG   "},
                          {spdlog::level::info, "INFO    "},
                          {spdlog::level::warn, "WARNING "},
                          {spdlog::level::err, "ERROR   "},
                          {spdlog::level::critical, "CRITICAL"}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        logs->program->log(cases[i].level, "text {}", i);
    logs->flush_program();

    std::vector<std::string> console_lines;
    std::istringstream in(console.str());
    for (std::string line; std::getline(in, line);) console_lines.push_back(line);
    const auto program_log = file("anchorsim.log");
    ASSERT_EQ(console_lines.size(), std::size(cases));
    ASSERT_EQ(program_log.size(), 2 + 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string message = "text " + std::to_string(i);
        const std::regex console_form(kStamp + " - anchorsim    - " + cases[i].name + " " +
                                      message);
        EXPECT_TRUE(std::regex_match(console_lines[i], console_form)) << console_lines[i];
        EXPECT_TRUE(std::regex_match(program_log[2 + 2 * i], console_form))
            << program_log[2 + 2 * i];
        EXPECT_EQ(program_log[3 + 2 * i],
                  std::string("anchorsim   : ") + cases[i].name + " " + message);
    }
}

TEST_F(Logs, CsvRowsWaitInTheirBuffersUntilFullOrFlushed) {
    struct Case {
        std::shared_ptr<spdlog::logger> logger;
        const char* file;
        std::size_t capacity;
        void (anchorsim::Logs::*flush)() const;
    };
    const Case cases[] = {
        {logs->anchorlog, "anchorlog.csv", anchorsim::kAnchorRowBuffer,
         &anchorsim::Logs::flush_anchor_rows},
        {logs->taglog, "taglog.csv", anchorsim::kTagRowBuffer, &anchorsim::Logs::flush_tag_rows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (std::size_t row = 1; row < c.capacity; ++row) c.logger->info("row,{}", row);
        EXPECT_EQ(file(c.file).size(), 1u);
        c.logger->info("row,{}", c.capacity);
        auto lines = file(c.file);
        ASSERT_EQ(lines.size(), 1 + c.capacity);
        const std::string name = c.logger->name();
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + "," + name + ",row,1")))
            << lines[1];
        EXPECT_TRUE(std::regex_match(
            lines.back(), std::regex(kStamp + "," + name + ",row," + std::to_string(c.capacity))));

        c.logger->info("last,row");
        EXPECT_EQ(file(c.file).size(), 1 + c.capacity);
        ((*logs).*c.flush)();
        lines = file(c.file);
        ASSERT_EQ(lines.size(), 2 + c.capacity);
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(kStamp + "," + name + ",last,row")));
    }
    // The program log has every row at once, in the short form, and the console none.
    const auto program_log = file("anchorsim.log");
    EXPECT_EQ(program_log.size(),
              2 + anchorsim::kAnchorRowBuffer + 1 + anchorsim::kTagRowBuffer + 1);
    EXPECT_EQ(program_log[2], "anchorlog   : INFO     row,1");
    EXPECT_EQ(program_log.back(), "taglog      : INFO     last,row");
    EXPECT_TRUE(console.str().empty());
}

}  // namespace
