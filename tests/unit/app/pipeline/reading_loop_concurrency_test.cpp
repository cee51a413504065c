// The reading loop on its own thread: start and stop (never two loops, also while a start holds
// uartMutex), and websocket-style readers of the coordinate buffer beside the writing loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <qelvar_serial/spa.hpp>
#include <qelvar_udp/udp_server.hpp>
#include <test_support/scripted_stream.hpp>

#include "../test_support.hpp"
#include "app/dump_log.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "app/pipeline/tag_work.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Sends the square's reports for a tag at (2, 3) to 127.0.0.1:port until stopped.
class report_sender {
  public:
    explicit report_sender(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error("connect failed");
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                for (const auto& a : kSquare) {
                    const auto line =
                        report_line("FACE00000001", azimuth_towards(a, 2, 3), 0, a.bare);
                    (void)::send(fd_, line.data(), line.size(), 0);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~report_sender() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReadingLoop : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        receiver = qelvar_udp::UDPServer::create(0);
        ASSERT_TRUE(receiver);
        state.set_udp_receiver(receiver);
        state.anchors.replace(square_anchors());
        state.flags.use_udp = true;
    }
    app::result_list_ptr newest() const {
        return state.coordinates.empty() ? nullptr : state.coordinates.newest();
    }
    std::shared_ptr<qelvar_udp::UDPServer> receiver;
};

TEST_F(ReadingLoop, RestartsRightAfterAStopNeverRunTwoLoops) {
    app_test::temp_folder folder;
    state.dump_log.open((folder.path() / "df_log.json").string());
    report_sender sender(receiver->getName());

    // Readers copy and smooth the buffer while the loop writes it.
    std::atomic<bool> reading{true};
    std::atomic<int> streamed{0};
    std::thread reader([&] {
        while (reading) {
            if (!app::smooth_positions(state.coordinates.copy()).empty()) ++streamed;
            std::this_thread::sleep_for(200us);
        }
    });

    constexpr int kStarts = 10;
    for (int i = 0; i < kStarts; ++i) {
        ASSERT_TRUE(app::start_reading_loop(state));
        ASSERT_TRUE(app::startEngine(state));  // already running: the same loop
        const auto before = newest();
        state.flags.df_logger_on = true;
        // Each loop produces results of its own.
        ASSERT_TRUE(wait_until([&] { return newest() != before; })) << "start " << i;
        state.flags.df_logger_on = false;
        state.df_thread_running = false;  // as a websocket close does; the next start joins
    }
    app::stop_reading_loop(state);
    reading = false;
    reader.join();

    EXPECT_GT(streamed.load(), 0);
    const auto smoothed = app::smooth_positions(state.coordinates.copy());
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_NEAR(smoothed[0]["x"].get<double>(), 2, 0.1);
    EXPECT_NEAR(smoothed[0]["y"].get<double>(), 3, 0.1);

    state.dump_log.flush();
    const auto log = app_test::read_text(folder.path() / "df_log.json");
    // Every start wrote its "[" while logging was on at most once per loop.
    std::size_t opened = 0;
    for (std::size_t at = log.find("[\n"); at != std::string::npos; at = log.find("[\n", at + 1)) {
        if (at == 0 || log[at - 1] == '\n') ++opened;
    }
    EXPECT_LE(opened, static_cast<std::size_t>(kStarts));
}

TEST_F(ReadingLoop, AStartHoldingTheSerialLockDoesNotWaitForeverForTheFinishingLoop) {
    // A serial anchor that never sends: the loop takes uartMutex for every read.
    auto clock = std::make_shared<test_support::FakeClock>();
    auto serial = std::make_shared<app::Anchor>(
        std::make_unique<qelvar_serial::SPA>(
            std::make_unique<test_support::ScriptedStream>(clock, 1ms), clock),
        std::nullopt);
    serial->mac = "02:F1:A7:01:01:02";
    state.anchors.replace({serial});
    state.flags.use_udp = false;
    state.flags.use_serial = true;

    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(app::start_reading_loop(state));
        std::lock_guard lock(state.uartMutex);  // as switching direction finding on does
        state.df_thread_running = false;
        ASSERT_TRUE(app::start_reading_loop(state));
    }
    app::stop_reading_loop(state);
    EXPECT_FALSE(state.df_thread_running);
}

// What a pipeline's subscribers saw: per pass, the size of the result list and the records
// solved, with their positions and angles.
struct seen_passes {
    std::vector<std::string> passes;
    void add(const app::result_update& update) {
        std::string text = std::to_string(update.list->size()) + ":";
        for (const auto& record : *update.solved) {
            text += record->beaconId + "@" + std::to_string(record->x) + "," +
                    std::to_string(record->y) + "," + std::to_string(record->z) + "/" +
                    std::to_string(record->anglesH.size()) + " ";
        }
        passes.push_back(text);
    }
};

// The reports of a few tags from every anchor, with lines that fail (a malformed number), are no
// report (an answer), or come from an anchor that is not in the list.
std::vector<std::string> mixed_reports() {
    std::vector<std::string> lines;
    const std::vector<std::pair<double, double>> places = {{2, 3}, {4, 1.5}, {1, 5}};
    for (int round = 0; round < 12; ++round) {
        for (std::size_t t = 0; t < places.size(); ++t) {
            if (t == 2 && round < 4) continue;  // a tag first heard later
            for (const auto& a : kSquare) {
                const std::string tag = "FACE0000000" + std::to_string(t + 1);
                const int noise = (round * 7 + static_cast<int>(t)) % 5 - 2;
                lines.push_back(
                    report_line(tag, azimuth_towards(a, places[t].first, places[t].second) + noise,
                                noise, a.bare));
            }
        }
        if (round == 3) lines.push_back(report_line("FACE00000001", 10, 0, "02F1A7999999"));
        if (round == 5) lines.push_back("+UUDF:FACE00000002,-42,1x,0,-17,37,02F1A7910102,,1,x,0,0");
        if (round == 6) lines.push_back("OK\r\n");
    }
    return lines;
}

TEST_F(ReadingLoop, PerTagWorkOnItsOwnThreadGivesWhatOneThreadGives) {
    const auto lines = mixed_reports();

    // One thread: each line through the whole path in turn.
    app::pipeline reference;
    reference.anchors.replace(square_anchors());
    seen_passes expected;
    reference.subscribers.add([&](const app::result_update& update) { expected.add(update); });
    const auto reference_list = reference.anchors.snapshot();
    for (const auto& line : lines) {
        try {
            app::get_angle_from_urc(reference, line, nullptr, *reference_list);
        } catch (const std::exception&) {
        }
    }
    ASSERT_GT(expected.passes.size(), 50u);

    // Received and parsed by the reader, the rest on the per-tag thread.
    seen_passes got;
    state.subscribers.add([&](const app::result_update& update) { got.add(update); });
    {
        app::tag_work work(state);
        app::angle_reader reader(state, nullptr, app::failure_log(), &work);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(receiver->getName()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const auto& line : lines) {
            ASSERT_EQ(::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof to),
                      static_cast<ssize_t>(line.size()));
        }
        ::close(fd);
        const auto reports = reference.health.reports_total.get();
        ASSERT_TRUE(wait_until([&] {
            reader.pass();
            return state.health.reports_total.get() == reports;
        }));
        ASSERT_TRUE(wait_until([&] { return work.pending() == 0; }));
    }
    EXPECT_EQ(state.health.reports_unparsed.get(), reference.health.reports_unparsed.get());
    EXPECT_EQ(got.passes, expected.passes);
    ASSERT_FALSE(state.coordinates.empty());
    EXPECT_EQ(app::to_json_text(*state.coordinates.newest(), false).size(),
              app::to_json_text(*reference.coordinates.newest(), false).size());
}

}  // namespace
