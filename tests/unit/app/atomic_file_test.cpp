#include "app/atomic_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::read_text;

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, CreatesAndReplacesWholeFilesWithoutLeftovers) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / "config.json";

    app::write_file_atomically(file, "first");
    EXPECT_EQ(read_text(file), "first");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);

    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    app::write_file_atomically(file, std::string(100000, 'x'));
    EXPECT_EQ(read_text(file), std::string(100000, 'x'));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    app::write_file_atomically(file, "");
    EXPECT_EQ(read_text(file), "");
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(WriteFileAtomically, FailureThrowsAndLeavesTheOldFile) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / "config.json";
    app::write_file_atomically(file, "old");

    // A folder in place of the file: the rename cannot replace it.
    const fs::path blocked = folder.path() / "blocked";
    fs::create_directories(blocked / "child");
    EXPECT_THROW(app::write_file_atomically(blocked, "new"), std::system_error);
    EXPECT_THROW(app::write_file_atomically(folder.path() / "missing" / "config.json", "new"),
                 std::system_error);

    EXPECT_EQ(read_text(file), "old");
    EXPECT_EQ(entries(folder.path()), 2u);  // config.json and blocked/
}

TEST(WriteFileAtomically, RemovesTemporariesThatAKilledWriterLeftBehind) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / "config.json";
    const char* const leftovers[] = {".config.json.Ab12Cd", ".config.json.000000"};
    // Not temporaries of this file: kept.
    const char* const others[] = {".config.json.bak", ".anchor_config.txt.Ab12Cd",
                                  "config.json.Ab12Cd"};
    for (const char* name : leftovers) app::write_file_atomically(folder.path() / name, "half");
    for (const char* name : others) app::write_file_atomically(folder.path() / name, "other");

    app::write_file_atomically(file, "new");
    EXPECT_EQ(read_text(file), "new");
    for (const char* name : leftovers) EXPECT_FALSE(fs::exists(folder.path() / name)) << name;
    for (const char* name : others) EXPECT_EQ(read_text(folder.path() / name), "other") << name;
}

}  // namespace
