// Batch receiving: every datagram whole and separate, in the order sent, however the datagrams
// fall into batches.
#include "udp_sender.hpp"

#include <qelvar_udp/udp_server.hpp>

#include <chrono>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qelvar_udp::DatagramBatch;
using qelvar_udp::SenderAddress;
using qelvar_udp::UDPServer;
using qelvar_udp_test::UdpSender;

std::unique_ptr<UDPServer> any_port_server(
    std::size_t buffer_size = UDPServer::kDefaultBufferSize) {
    auto server = UDPServer::create("127.0.0.1", 0, buffer_size);
    if (!server) throw std::runtime_error("no receiver on a system-chosen port");
    return server;
}

// Each datagram of every batch read until `count` have come (or 10 s passed), with its sender;
// the size of each non-empty batch goes to `batch_sizes`.
std::vector<qelvar_udp::Datagram> receive(UDPServer& server, DatagramBatch& batch,
                                          std::size_t count,
                                          std::vector<std::size_t>* batch_sizes = nullptr) {
    std::vector<qelvar_udp::Datagram> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        server.read_batch(batch);
        if (batch.empty()) continue;
        if (batch_sizes != nullptr) batch_sizes->push_back(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            received.emplace_back(std::string(batch.payload(i)), batch.sender(i));
        }
    }
    return received;
}

// A report line that names its place in the sequence, of varying length, so that two datagrams
// joined or one cut would show.
std::string report(std::size_t number) {
    return "+UUDF:CCF9578E" + std::to_string(1000 + number) + ",-42,20,-10,0,37,\"02F1A70A0B0C\"," +
           std::string(number % 7, 'x') + "\r\n";
}

struct BatchCase {
    const char* name;
    std::size_t capacity;
    std::size_t sent;
    friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class UdpBatch : public testing::TestWithParam<BatchCase> {};

TEST_P(UdpBatch, EveryDatagramComesOnceWholeAndInOrder) {
    auto server = any_port_server();
    DatagramBatch batch(server->buffer_size(), GetParam().capacity);
    UdpSender sender;
    std::vector<qelvar_udp::Datagram> expected;
    const SenderAddress from{"127.0.0.1", sender.port()};
    for (std::size_t i = 0; i < GetParam().sent; ++i) {
        sender.send(report(i), server->getName());
        expected.emplace_back(report(i), from);
    }

    std::vector<std::size_t> batch_sizes;
    const auto received = receive(*server, batch, expected.size(), &batch_sizes);
    EXPECT_EQ(received, expected);
    for (const std::size_t size : batch_sizes) EXPECT_LE(size, GetParam().capacity);

    // Nothing more: no datagram was handed out twice.
    server->read_batch(batch);
    EXPECT_TRUE(batch.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, UdpBatch,
                         testing::Values(BatchCase{"One", 8, 1}, BatchCase{"FewerThanABatch", 8, 5},
                                         BatchCase{"ExactlyABatch", 8, 8},
                                         BatchCase{"SeveralBatches", 8, 45},
                                         BatchCase{"BatchOfOne", 1, 6},
                                         BatchCase{"DefaultCapacity", 64, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdpBatch, DatagramsWaitingTogetherComeInOneBatch) {
    auto server = any_port_server();
    DatagramBatch batch(server->buffer_size(), 16);
    UdpSender sender;
    constexpr std::size_t kSent = 40;
    for (std::size_t i = 0; i < kSent; ++i) sender.send(report(i), server->getName());
    std::vector<std::size_t> batch_sizes;
    ASSERT_EQ(receive(*server, batch, kSent, &batch_sizes).size(), kSent);
    // Loopback delivers as it sends, so all 40 wait before the first read; one read per datagram
    // would mean the batch does not batch.
    EXPECT_LT(batch_sizes.size(), kSent);
}

TEST(UdpBatch, ADatagramLongerThanTheBufferIsDroppedAndItsNeighboursStay) {
    constexpr std::size_t kBuffer = 16;
    auto server = any_port_server(kBuffer);
    DatagramBatch batch(kBuffer, 8);
    UdpSender sender;
    const std::vector<std::string> sent = {"first", std::string(kBuffer, 'f'),
                                           std::string(kBuffer + 1, 'x'), "last"};
    for (const auto& payload : sent) sender.send(payload, server->getName());

    std::vector<std::string> received;
    for (const auto& datagram : receive(*server, batch, 3)) received.push_back(datagram.first);
    EXPECT_EQ(received, (std::vector<std::string>{"first", std::string(kBuffer, 'f'), "last"}));
}

TEST(UdpBatch, WithoutTrafficTheBatchIsEmpty) {
    auto server = any_port_server();
    DatagramBatch batch(server->buffer_size());
    server->read_batch(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_THROW(batch.payload(0), std::out_of_range);
}

TEST(UdpBatch, CloseWakesAWaitingReaderAndLaterReadsAreRefused) {
    auto server = any_port_server();
    // The reader reads until the receiver refuses; join() returns only once close() woke it.
    std::thread reader([&] {
        DatagramBatch batch(server->buffer_size());
        try {
            for (;;) server->read_batch(batch);
        } catch (const std::system_error&) {
        }
    });
    server->close();
    reader.join();
    DatagramBatch batch(server->buffer_size());
    EXPECT_THROW(server->read_batch(batch), std::system_error);
}

}  // namespace

namespace {

// Lost datagrams are counted: those longer than the buffer size (by both kinds of read), and
// those the system dropped because nobody read the full receive buffer.
TEST(UdpDropped, CountsOversizedDatagramsAndFullBufferDrops) {
    auto server = any_port_server(64);
    UdpSender sender;
    EXPECT_EQ(server->dropped(), 0u);

    sender.send(std::string(100, 'x'), server->getName());
    sender.send("short", server->getName());
    EXPECT_EQ(server->readline().first, "short");
    sender.send(std::string(65, 'y'), server->getName());
    sender.send("after", server->getName());
    DatagramBatch batch(server->buffer_size(), 4);
    const auto received = receive(*server, batch, 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "after");
    EXPECT_EQ(server->dropped(), 2u);

    // Far more than any receive buffer holds, unread.
    const std::string filler(1000, 'z');
    for (int i = 0; i < 20000; ++i) sender.send(filler, server->getName());
    EXPECT_GT(server->dropped(), 2u);
    const std::uint64_t before_close = server->dropped();
    server->close();
    EXPECT_EQ(server->dropped(), before_close);
}

}  // namespace

namespace {

// While nobody wants reports the waiting datagrams are thrown away, so none of them is read
// later as a stale burst, and none counts as lost; what comes afterwards is read as usual.
TEST(UdpDiscard, ThrowsAwayWhatWaitsWithoutCountingItLost) {
    auto server = any_port_server(64);
    UdpSender sender;
    EXPECT_EQ(server->discard_waiting(), 0u);
    for (int i = 0; i < 300; ++i) sender.send("stale " + std::to_string(i), server->getName());
    // Longer than the scratch room of a discard: thrown away whole all the same.
    sender.send(std::string(1000, 'x'), server->getName());
    EXPECT_EQ(server->discard_waiting(), 301u);
    EXPECT_EQ(server->discarded(), 301u);
    EXPECT_EQ(server->dropped(), 0u);
    EXPECT_EQ(server->readline().first, "");

    for (int i = 0; i < 5; ++i) sender.send("stale", server->getName());
    EXPECT_EQ(server->discard_waiting(3), 3u);
    sender.send("fresh", server->getName());
    EXPECT_EQ(server->readline().first, "stale");
    EXPECT_EQ(server->readline().first, "stale");
    EXPECT_EQ(server->readline().first, "fresh");
    server->close();
    EXPECT_THROW(server->discard_waiting(), std::system_error);
}

}  // namespace
