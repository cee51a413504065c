#include "app/tag_names/tag_names.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::write_text;

TEST(TagNames, SetsRemovesAndReadsBackSortedNames) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / app::TAG_NAMES_FILE;
    {
        app::tag_names names(file);
        EXPECT_TRUE(names.names().empty());
        EXPECT_FALSE(fs::exists(file));
        names.set("FACE00000002", "Trolley");
        names.set("FACE00000001", "Forklift 7");
        names.set("FACE00000003", "Gate");
        names.set("FACE00000003", "");
        EXPECT_EQ(names.names().dump(),
                  R"({"FACE00000001":"Forklift 7","FACE00000002":"Trolley"})");
    }
    app::tag_names again(file);
    EXPECT_EQ(again.names().dump(), R"({"FACE00000001":"Forklift 7","FACE00000002":"Trolley"})");
    EXPECT_TRUE(again.load_problem().empty());
}

TEST(TagNames, RefusesBadTagsAndNamesAndKeepsTheFile) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / app::TAG_NAMES_FILE;
    app::tag_names names(file);
    names.set("T1", "Ünïcode näme, 64 chars max");
    const std::string before = read_text(file);
    const struct {
        std::string tag, name;
    } cases[] = {
        {"", "x"},
        {"../etc/passwd", "x"},
        {std::string(65, 'A'), "x"},
        {"T1", std::string(65, 'n')},
        {"T1", "two\nlines"},
        {"T1", "bell\x07"},
        {"T1", "\xC3"},      // cut UTF-8
        {"T1", "\xFF\xFE"},  // no UTF-8
        {"T1", "\xC3\x28"},  // bad continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(names.check(c.tag, c.name).empty()) << c.tag << " / " << c.name;
        EXPECT_THROW(names.set(c.tag, c.name), std::invalid_argument) << c.tag;
    }
    EXPECT_TRUE(names.check("T1", std::string(64, 'n')).empty());
    EXPECT_TRUE(names.check("T1", "\xE2\x82\xAC uro").empty());
    EXPECT_EQ(read_text(file), before);
}

TEST(TagNames, AFileThatIsNoObjectOfTextsIsReportedAndLeftAlone) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / app::TAG_NAMES_FILE;
    for (const std::string text : {"not json", "[1, 2]", "{\"T1\": "}) {
        write_text(file, text);
        app::tag_names names(file);
        EXPECT_TRUE(names.names().empty()) << text;
        EXPECT_NE(names.load_problem().find("not a JSON object"), std::string::npos) << text;
        EXPECT_EQ(read_text(file), text);
    }
    // Entries that are no texts or no valid ids are skipped; the others are kept.
    write_text(file, R"({"T1": "ok", "T2": 5, "bad id": "x", "T3": "also ok"})");
    app::tag_names names(file);
    EXPECT_EQ(names.names().dump(), R"({"T1":"ok","T3":"also ok"})");
}

TEST(TagNames, AFailedWriteThrowsAndHoldsTheNameInMemory) {
    app_test::temp_folder folder;
    const fs::path file = folder.path() / "missing" / app::TAG_NAMES_FILE;
    app::tag_names names(file);
    EXPECT_THROW(names.set("T1", "held"), std::system_error);
    EXPECT_EQ(names.names().dump(), R"({"T1":"held"})");
}

}  // namespace
