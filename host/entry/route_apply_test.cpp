/*
 * Loads profiles from real files in a temporary directory and compares the complete error text, so
 * that open, read, size and syntax failures stay distinct. The fixture makes a new directory for
 * the test and removes it afterwards; each table row then builds its own input there through a
 * callback and returns the path to load.
 */
#include "host/entry/route_apply.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace quorvex::entry {
namespace {

namespace fs = std::filesystem;

// Complete enough to pass strict decoding and validation, so the row derived from it fails for its
// tab alone.
const std::string validProfile =
    R"({"id":"daily-dev","name":"Daily Dev","target_cli":"codex","protocol":"openai-responses",)"
    R"("base_url":"https://api.example.com/v1","model":"m-1","auth_method":"bearer","key":"k"})";

class DevelopmentProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and dir is
    // set from that string only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "quorvex-profile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(DevelopmentProfile, ReadFailuresAreReportedAsSuch) {
  struct readCase {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // gives the path to load
    std::string wantError;                          // "%p" stands for that path; empty: loads
  };
  const readCase cases[] = {
      {"missing file", [](const fs::path& d) { return d / "absent.json"; },
       "open %p: No such file or directory"},
      {"directory",
       [](const fs::path& d) {
         // Opening a directory read-only succeeds and the read then fails, which is why this error
         // begins with "read" and not "open".
         fs::create_directory(d / "profile.d");
         return d / "profile.d";
       },
       "read %p: Is a directory"},
      {"regular file",
       [](const fs::path& d) {
         std::ofstream(d / "p.json") << validProfile;
         return d / "p.json";
       },
       ""},
      // The key is never quoted back: the error gives where and what kind.
      {"a stray tab in the key",
       [](const fs::path& d) {
         std::string text = validProfile;
         // The nine characters replaced are the whole key member. 165 bytes stand before it, then
         // 7 for the name, colon and opening quote and 9 for the text, so the tab sits at offset
         // 181.
         text.replace(text.find("\"key\":\"k\""), 9, "\"key\":\"sk-SECRET\t\"");
         std::ofstream(d / "tab.json") << text;
         return d / "tab.json";
       },
       "invalid JSON at offset 181: syntax error while parsing value - invalid string: control "
       "character U+0009 (HT) must be escaped to \\u0009 or \\t"},
      {"sparse and huge",
       [](const fs::path& d) {
         std::ofstream(d / "huge.json") << "{";
         // Extends the one-byte file to 2^37 bytes without writing them; the loader compares the
         // size with its limit before the first read.
         fs::resize_file(d / "huge.json", std::uintmax_t{1} << 37);
         return d / "huge.json";
       },
       "read %p: larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make(dir).string();
    auto route = loadDevelopmentProfile(path);
    if (c.wantError.empty()) {
      ASSERT_TRUE(route) << route.error().text();
      EXPECT_EQ(route->Name, "Daily Dev");
      continue;
    }
    std::string want = c.wantError;
    // The JSON error carries no path, so a text without the placeholder is left as it is.
    if (auto at = want.find("%p"); at != std::string::npos) want.replace(at, 2, path);
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().text(), want);
  }
}

}  // namespace
}  // namespace quorvex::entry
