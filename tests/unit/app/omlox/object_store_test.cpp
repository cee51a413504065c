// The zones' store: what a new server reads back, the built-in floor plan zone, the cap, and a
// stored file that cannot be read.
#include "app/omlox/object_store.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "app/omlox/omlox_objects.hpp"

namespace {

using app::omlox::object_store;

struct store_folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("omlox_store_" + std::to_string(::getpid()));
    store_folder() { std::filesystem::create_directories(path); }
    ~store_folder() { std::filesystem::remove_all(path); }
    std::filesystem::path file() const { return path / "zones.json"; }
};

object_store zones_in(const std::filesystem::path& file, std::size_t cap = 4) {
    return object_store(file, "zones", cap, app::omlox::zone_object, {app::omlox::plan_zone()});
}

TEST(OmloxObjectStore, KeepsChangesAcrossARestartAndTheFloorPlanZoneAlways) {
    store_folder folder;
    std::string hall_id;
    {
        auto zones = zones_in(folder.file());
        ASSERT_EQ(zones.list().size(), 1u);
        const auto hall = zones.add({{"id", "mine"}, {"name", "hall"}});
        hall_id = hall["id"];
        EXPECT_TRUE(std::regex_match(
            hall_id,
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        ASSERT_TRUE(zones.replace(app::omlox::kPlanZoneId, {{"name", "ground floor"}}));
        EXPECT_FALSE(zones.replace("no-such-zone", {{"name", "x"}}));
        EXPECT_THROW(zones.remove(app::omlox::kPlanZoneId), std::invalid_argument);
        EXPECT_FALSE(zones.remove("no-such-zone"));
    }
    {
        auto zones = zones_in(folder.file());
        const auto listed = zones.list();
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0]["id"], app::omlox::kPlanZoneId);
        EXPECT_EQ(listed[0]["name"], "ground floor");
        EXPECT_EQ(zones.find(hall_id).value()["name"], "hall");
        EXPECT_TRUE(zones.remove(hall_id));
    }
    EXPECT_EQ(zones_in(folder.file()).list().size(), 1u);
}

TEST(OmloxObjectStore, RefusesPastItsCapAndSurvivesABadFile) {
    store_folder folder;
    auto zones = zones_in(folder.file(), 3);
    zones.add({{"name", "a"}});
    zones.add({{"name", "b"}});
    EXPECT_THROW(zones.add({{"name", "c"}}), app::omlox::store_full);
    EXPECT_EQ(zones.list().size(), 3u);

    for (const char* bad : {"not json", R"({"zones": 3})",
                            R"({"zones": [{"id": "x", "type": "ble"}, {"name": "no id"}]})"}) {
        std::ofstream(folder.file()) << bad;
        const auto reread = zones_in(folder.file());
        ASSERT_EQ(reread.list().size(), 1u) << bad;
        EXPECT_EQ(reread.list()[0]["id"], app::omlox::kPlanZoneId);
    }
}

}  // namespace
