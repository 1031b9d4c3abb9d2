// Tests of the embedded page tree and of serving files from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/http/embedded_files.h"
#include "host/http/http_test_fixtures.h"
#include "host/http/static_files.h"

namespace quorvex::http {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Keys are paths relative to root with "/" separators, the form embedded paths have. A missing
// root gives an empty map, not an error.
std::map<std::string, std::string> filesOnDisk(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), root).generic_string();
    // Drops a path if any component begins with a dot: ".x/a" and "a/.b" go, "a.b" stays.
    bool hidden = rel.starts_with(".") || rel.find("/.") != std::string::npos;
    if (hidden) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[rel] = bytes.str();
  }
  return files;
}

TEST(WebFiles, HoldEveryFileOfTheTreeByteForByteInPathOrder) {
  // The tree, and the files the build writes beside it.
  auto expected = filesOnDisk(QUORVEX_WEB_DIR);
  // For a path in both trees, merge keeps the entry already in expected, the one from
  // QUORVEX_WEB_DIR.
  expected.merge(filesOnDisk(QUORVEX_WEB_BUILT_DIR));
  // Stops a wrong or unbuilt directory here; two empty maps and an empty table would otherwise
  // agree.
  ASSERT_TRUE(expected.contains("assets/platform.js"));
  std::string previous;
  for (const embeddedFile& f : webFiles()) {
    // Strictly less, so a duplicate path fails as well as a misplaced one.
    EXPECT_LT(previous, f.path);
    previous = std::string(f.path);
    auto it = expected.find(previous);
    if (it == expected.end()) {
      ADD_FAILURE() << "embedded but not under web/: " << previous;
      continue;
    }
    // Compared as a flag: a failure should name the file, not print both of its contents.
    EXPECT_TRUE(it->second == f.bytes) << previous << " differs (" << f.bytes.size() << " bytes, "
                                       << it->second.size() << " on disk)";
    // Whatever is still in expected after the loop was never embedded.
    expected.erase(it);
  }
  for (const auto& [path, bytes] : expected) ADD_FAILURE() << "not embedded: " << path;
}

// Kept in path order, as webFiles() is.
const embeddedFile sample[] = {
    {"assets/app.js", "console.log(1)"},
    {"index.html", "<!doctype html>"},
    {"licenses.txt", "MIT"},
};

// An empty contentType expects no such header, since the client returns "" for an absent one.
struct fileCase {
  const char* method;
  const char* path;
  int status;
  const char* contentType;
  const char* body;
};
// Found by GoogleTest to name the case in a failure, in place of a dump of the struct's bytes.
void PrintTo(const fileCase& c, std::ostream* os) { *os << c.method << " " << c.path; }

class ServeFile : public ::testing::TestWithParam<fileCase> {};

TEST_P(ServeFile, AnswersFromTheTree) {
  runningServer s([](request& r, response& w) { serveFile(r, w, sample); });
  auto c = s.client();
  auto res =
      std::string(GetParam().method) == "HEAD" ? c.Head(GetParam().path) : c.Get(GetParam().path);
  // A false result means no response arrived, and the lines below dereference it.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, GetParam().status);
  EXPECT_EQ(res->get_header_value("Content-Type"), GetParam().contentType);
  EXPECT_EQ(res->body, GetParam().body);
}

// "/" stands for index.html, HEAD keeps the type but has no body, and a directory is not listed.
// The ".." path gets 404 although index.html exists, so such segments must not be resolved.
INSTANTIATE_TEST_SUITE_P(
    Files, ServeFile,
    ::testing::Values(
        fileCase{"GET", "/", 200, "text/html; charset=utf-8", "<!doctype html>"},
        fileCase{"GET", "/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
        fileCase{"GET", "/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
        fileCase{"HEAD", "/licenses.txt", 200, "text/plain; charset=utf-8", ""},
        fileCase{"GET", "/assets/", 404, "", ""}, fileCase{"GET", "/missing.png", 404, "", ""},
        fileCase{"GET", "/assets/../index.html", 404, "", ""}));

}  // namespace
}  // namespace quorvex::http
