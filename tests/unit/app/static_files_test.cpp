#include "http/static_files.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app::static_lookup;

// T/ui is the served folder; T/config.json and T/secret.txt lie next to it, outside.
class StaticFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "ui" / "js");
        app_test::write_text(root_.path() / "ui" / "index.html", "<html></html>");
        app_test::write_text(root_.path() / "ui" / "js" / "app.js", "export {};");
        app_test::write_text(root_.path() / "config.json", "{}");
        app_test::write_text(root_.path() / "secret.txt", "secret");
        fs::create_symlink(root_.path() / "secret.txt", root_.path() / "ui" / "link.txt");
        fs::create_symlink(root_.path() / "ui" / "index.html", root_.path() / "ui" / "home.html");
        folder_ = fs::canonical(root_.path() / "ui");
    }

    app_test::temp_folder root_;
    fs::path folder_;
};

TEST_F(StaticFilesTest, ServesOnlyFilesInsideTheFolder) {
    const struct {
        const char* path;
        static_lookup expected;
        const char* file;  // relative to the folder when found
    } cases[] = {
        {"/index.html", static_lookup::found, "index.html"},
        {"/js/app.js", static_lookup::found, "js/app.js"},
        {"/js%2fapp.js", static_lookup::found, "js/app.js"},
        {"/home.html", static_lookup::found, "index.html"},
        {"/missing.js", static_lookup::not_found, nullptr},
        {"/js", static_lookup::not_found, nullptr},
        {"/js/", static_lookup::not_found, nullptr},
        {"/", static_lookup::not_found, nullptr},
        {"/../config.json", static_lookup::forbidden, nullptr},
        {"/%2e%2e/config.json", static_lookup::forbidden, nullptr},
        {"/%2E%2E/config.json", static_lookup::forbidden, nullptr},
        {"/..%2fconfig.json", static_lookup::forbidden, nullptr},
        {"/js/../../config.json", static_lookup::forbidden, nullptr},
        {"/..", static_lookup::forbidden, nullptr},
        {"//etc/passwd", static_lookup::forbidden, nullptr},
        {"/%2fetc/passwd", static_lookup::forbidden, nullptr},
        {"/..\\config.json", static_lookup::forbidden, nullptr},
        {"/%5c..%5cconfig.json", static_lookup::forbidden, nullptr},
        {"/index.html%00.png", static_lookup::forbidden, nullptr},
        {"/%252e%252e/config.json", static_lookup::forbidden, nullptr},
        {"/%zz", static_lookup::forbidden, nullptr},
        {"/index.html%2", static_lookup::forbidden, nullptr},
        {"index.html", static_lookup::forbidden, nullptr},
        {"/link.txt", static_lookup::forbidden, nullptr},
    };
    for (const auto& c : cases) {
        const auto lookup = app::resolve_static_file(folder_, c.path);
        EXPECT_EQ(lookup.result, c.expected) << c.path;
        if (c.file != nullptr) {
            EXPECT_EQ(lookup.file, folder_ / c.file) << c.path;
        }
    }
}

}  // namespace
