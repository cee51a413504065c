// The zones file: changes are saved whole and read back by the next start, ids are not reused,
// a file that is no zone list is kept aside, a change that cannot be saved changes nothing, and a
// deleted zone lets its tags out with an event.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/zones/zone_service.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

app::zone square(const std::string& name, double x0) {
    return {0, name, {{x0, 0}, {x0 + 4, 0}, {x0 + 4, 4}, {x0, 4}}};
}

TEST(ZoneService, ChangesAreSavedAndReadBack) {
    test_support::TempDir folder;
    const auto file = folder.path() / "zones.json";
    app::zone_event_subscribers events;
    {
        app::zone_service zones(file, events);
        EXPECT_EQ(zones.add(square("dock", 0)).id, 1);
        EXPECT_EQ(zones.add(square("gate", 10)).id, 2);
        auto renamed = square("bay", 20);
        ASSERT_TRUE(zones.replace(1, renamed));
        EXPECT_FALSE(zones.replace(9, renamed));
        EXPECT_TRUE(zones.remove(2));
        EXPECT_FALSE(zones.remove(2));
    }
    app::zone_service again(file, events);
    const auto list = again.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].name, "bay");
    EXPECT_EQ(list[0].polygon[0].x, 20);
    // The id of the deleted zone is not given again.
    EXPECT_EQ(again.add(square("yard", 0)).id, 3);
}

TEST(ZoneService, AnUnusableFileIsKeptAside) {
    test_support::TempDir folder;
    const auto file = folder.path() / "zones.json";
    std::ofstream(file) << R"({"zones": [{"id": 1, "name": "dock", "polygon": [[0, 0]]}]})";
    app::zone_event_subscribers events;
    app::zone_service zones(file, events);
    EXPECT_TRUE(zones.list().empty());
    EXPECT_TRUE(fs::exists(folder.path() / "zones.json.unusable"));
    zones.add(square("dock", 0));
    EXPECT_TRUE(fs::exists(file));
}

TEST(ZoneService, AChangeThatCannotBeSavedChangesNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    test_support::TempDir folder;
    const auto dir = folder.path() / "ro";
    fs::create_directory(dir);
    app::zone_event_subscribers events;
    app::zone_service zones(dir / "zones.json", events);
    zones.add(square("dock", 0));
    chmod(dir.c_str(), 0555);
    EXPECT_THROW(zones.add(square("gate", 10)), std::system_error);
    EXPECT_THROW(zones.remove(1), std::system_error);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(zones.list().size(), 1u);
}

// A file with two zones of one id keeps the first, and DELETE removes that one only; an id at its
// largest refuses a new zone instead of wrapping; the cap on zones refuses the one too many. A
// file written before the caps (a self-intersecting polygon) stays usable.
TEST(ZoneService, TheFileAndTheCapsBoundTheZones) {
    test_support::TempDir folder;
    const auto file = folder.path() / "zones.json";
    std::ofstream(file) << R"({"next_id": 9223372036854775807, "zones": [
        {"id": 4, "name": "dock", "polygon": [[0, 0], [4, 0], [4, 4], [0, 4]]},
        {"id": 4, "name": "copy", "polygon": [[0, 0], [4, 0], [4, 4], [0, 4]]},
        {"id": 9223372036854775807, "name": "bow", "polygon": [[0, 0], [4, 0], [0, 3], [5, 4]]}]})";
    app::zone_event_subscribers events;
    {
        app::zone_service zones(file, events);
        const auto list = zones.list();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "dock");
        EXPECT_EQ(list[1].name, "bow");
        EXPECT_THROW(zones.add(square("yard", 0)), app::zone_refused);
        EXPECT_TRUE(zones.remove(4));
        EXPECT_FALSE(zones.remove(4));
        EXPECT_EQ(zones.list().size(), 1u);
    }
    fs::remove(file);
    app::zone_service capped(file, events, {256, 2});
    capped.add(square("a", 0));
    capped.add(square("b", 10));
    try {
        capped.add(square("c", 20));
        ADD_FAILURE() << "a third zone was added";
    } catch (const app::zone_refused& error) {
        EXPECT_NE(std::string(error.what()).find("max_zones"), std::string::npos);
    }
    capped.remove(1);
    EXPECT_EQ(capped.add(square("c", 20)).id, 3);
}

TEST(ZoneService, FollowsPositionsAndADeletedZoneLetsItsTagsOut) {
    test_support::TempDir folder;
    app::zone_event_subscribers events;
    std::vector<std::string> seen;
    events.add([&](const app::zone_event& e) { seen.push_back(e.event + " " + e.zone_name); });
    app::zone_service zones(folder.path() / "zones.json", events);
    const auto dock = zones.add(square("dock", 0));
    zones.follow({{"T", 2, 2, 0, 100, 4}});
    EXPECT_EQ(zones.list_with_members()[0]["tags"], nlohmann::ordered_json::array({"T"}));
    zones.remove(dock.id);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter dock", "exit dock"}));
}

}  // namespace
