// The embedded manifest's decoding and the verification rules that compare its digests.
#include "setup/manifest.h"

#include <gtest/gtest.h>

#include "host/common/encoding.h"
#include "setup/verify.h"

namespace quorvex::setup {
namespace {

// Gives the cases the form decodeManifest takes, so that they can be written as plain JSON.
std::string encoded(const std::string& json) { return encoding::base64Encode(json); }

// The bytes member has no counterpart in SetupAsset, so a test using this entry also covers an
// ignored key.
const std::string asset =
    R"({"archive":"LINUX-X64.zip","sha256":"aa","binary_sha256":"bb","bytes":3538025})";

// Unknown keys stand at both levels: launcher_version and added in the manifest, bytes and extra
// in the platform. The substr call cuts off asset's closing brace so that extra can be appended;
// of the four closing braces that follow, the first ends extra and the others end the platform,
// the platforms object and the manifest.
TEST(Manifest, DecodesWhatTheLauncherReadsAndIgnoresTheRest) {
  auto m = decodeManifest(encoded(R"({"version":"0.8.3-runtime.1","launcher_version":"3",)"
                                  R"("added":[1],"platforms":{"linux-amd64":)" +
                                  asset.substr(0, asset.size() - 1) + R"(,"extra":{}}}})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, "0.8.3-runtime.1");
  ASSERT_EQ(m->platforms.size(), 1u);
  const SetupAsset& a = m->platforms.at("linux-amd64");
  EXPECT_EQ(a.archive, "LINUX-X64.zip");
  EXPECT_EQ(a.sha256, "aa");
  EXPECT_EQ(a.binary_sha256, "bb");
}

// The messages are compared whole, so rewording one in the decoder or the JSON reader breaks a
// case here. Each input has a single fault: the empty platforms object in the version cases is
// accepted by itself, and so is the platform key "k", because decoding does not check key names.
TEST(Manifest, RefusesWithTheReadersOwnText) {
  struct {
    const char* name;
    std::string json;
    std::string text;
  } cases[] = {
      {"no version", R"({"platforms":{}})", R"(json: missing field "version")"},
      {"null version", R"({"version":null,"platforms":{}})", R"(json: missing field "version")"},
      {"no platforms", R"({"version":"1"})", R"(json: missing field "platforms")"},
      {"version of another type", R"({"version":1,"platforms":{}})",
       "json: cannot unmarshal number into field version of type string"},
      {"platforms as a list", R"({"version":"1","platforms":[]})",
       "json: cannot unmarshal array into field platforms of type object"},
      {"a platform as text", R"({"version":"1","platforms":{"linux-amd64":"x"}})",
       "json: cannot unmarshal string into field platforms.linux-amd64 of type object"},
      {"no archive digest",
       R"({"version":"1","platforms":{"k":{"archive":"a","binary_sha256":"b"}}})",
       R"(json: missing field "sha256" in platforms.k)"},
      {"a digest of another type",
       R"({"version":"1","platforms":{"k":{"archive":"a","sha256":2,"binary_sha256":"b"}}})",
       "json: cannot unmarshal number into field sha256 of type string"},
      {"not an object", R"([])", "json: cannot unmarshal array into record"},
      {"not JSON", R"({"version":)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decodeManifest(encoded(c.json));
    ASSERT_FALSE(m);
    // An empty text marks the malformed input, whose message goes on with an offset; only its
    // beginning is compared.
    if (!c.text.empty()) {
      EXPECT_EQ(m.error().text(), c.text);
    } else {
      EXPECT_TRUE(m.error().text().starts_with("invalid JSON at offset")) << m.error().text();
    }
  }
}

// The key has to match as a whole: "darwin-amd64" shares its system with the only entry and is
// still refused, so a build never gets the archive of another architecture.
TEST(Manifest, OnlyThisPlatformsAssetIsTaken) {
  SetupManifest m{.version = "1", .platforms = {{"darwin-arm64", {"MAC-ARM.zip", "a", "b"}}}};
  EXPECT_EQ(selectAsset(m, "darwin-arm64").value().archive, "MAC-ARM.zip");
  for (const char* other : {"darwin-amd64", "linux-amd64"}) {
    auto a = selectAsset(m, other);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), "The setup files are missing. Download a fresh QUORVEX app.");
  }
}

TEST(Verification, DigestsCompareExactly) {
  const std::string bytes = "abc";
  // Writing the sum out tests digest() against a fixed value; the cases below then rely on it.
  const std::string sum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(digest(bytes), sum);
  // Upper case leaves the hexadecimal value the same, so the second case shows that digests are
  // compared as text and that a manifest must give them in lower case. The cast to unsigned char
  // keeps toupper's argument in range where char is signed.
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* name;
    std::string archive, binary;
    bool archiveOk, consoleOk;
  } cases[] = {
      {"both lower case", sum, sum, true, true},
      {"upper case", upper, upper, false, false},
      {"another file's", digest("abd"), digest("abd"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bytes serve as archive and as host tool, so one sum can fill both fields; the
    // differing messages show which of the two checks refused.
    SetupAsset a{"x.zip", c.archive, c.binary};
    auto archive = verifyArchive(bytes, a);
    EXPECT_EQ(archive.has_value(), c.archiveOk);
    if (!archive) {
      EXPECT_EQ(archive.error().text(),
                "The setup archive did not pass verification. Download a fresh QUORVEX app.");
    }
    auto console = verifyConsole(bytes, a);
    EXPECT_EQ(console.has_value(), c.consoleOk);
    if (!console) {
      EXPECT_EQ(console.error().text(), "The console did not pass verification.");
    }
  }
}

}  // namespace
}  // namespace quorvex::setup
