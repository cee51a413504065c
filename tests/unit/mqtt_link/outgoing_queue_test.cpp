#include <mqtt_link/outgoing_queue.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

mqtt_link::message position(const std::string& name, int qos = 0) {
    return {name, "{}", qos, false, true};
}

mqtt_link::message status(const std::string& name, int qos = 1) {
    return {name, "online", qos, true, false};
}

std::vector<std::string> drain(mqtt_link::outgoing_queue& queue) {
    std::vector<std::string> topics;
    while (auto item = queue.pop()) topics.push_back(item->topic);
    return topics;
}

TEST(OutgoingQueue, AFullLevelDropsItsOldestPositionFirstAndCountsIt) {
    mqtt_link::outgoing_queue queue(3);
    queue.push(status("s1", 0));
    queue.push(position("p1"));
    queue.push(position("p2"));
    queue.push(position("p3"));  // drops p1, not the older status
    EXPECT_EQ(queue.dropped(), 1u);
    queue.push(status("s2", 0));  // drops p2
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"s1", "p3", "s2"}));
}

TEST(OutgoingQueue, WithoutPositionsTheOldestMessageGoes) {
    mqtt_link::outgoing_queue queue(2);
    queue.push(status("s1"));
    queue.push(status("s2"));
    queue.push(status("s3"));
    EXPECT_EQ(queue.dropped(), 1u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"s2", "s3"}));
}

TEST(OutgoingQueue, LevelsAreBoundedApartAndLeaveInTheOrderQueued) {
    mqtt_link::outgoing_queue queue(2);
    queue.push(position("a0", 0));
    queue.push(status("b1", 1));
    queue.push(position("c0", 0));
    queue.push(position("d0", 0));  // level 0 full: a0 goes; level 1 keeps b1
    queue.push(status("e2", 2));
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue.dropped(), 1u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b1", "c0", "d0", "e2"}));
    EXPECT_FALSE(queue.pop());
}

TEST(OutgoingQueue, MemoryStaysBoundedUnderAFlood) {
    mqtt_link::outgoing_queue queue(100);
    for (int i = 0; i < 10'000; ++i) queue.push(position("p" + std::to_string(i), i % 3));
    EXPECT_EQ(queue.size(), 300u);
    EXPECT_EQ(queue.dropped(), 9'700u);
    const auto topics = drain(queue);
    // The newest of each level survive.
    EXPECT_EQ(topics.back(), "p9999");
}

}  // namespace
