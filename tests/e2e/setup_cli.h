// The fixture of the tests that run quorvex-setup as a new user runs it: HOME is a fresh folder,
// the recording systemctl and xdg-open come first on PATH, and the distributable is either the
// one `make package` lays out or one the test packs itself (the test variant reads its manifest
// from QUORVEX_TEST_SETUP_MANIFEST).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/common/build_settings.h"
#include "host/common/encoding.h"
#include "host/common/json.h"
#include "host/common/process.h"
#include "tests/e2e/fake_tools.h"
#include "tests/e2e/home_fixture.h"

namespace quorvex::e2e {

namespace fs = std::filesystem;

inline const std::string platform = std::string("linux-") + build::architecture;

inline void writeFile(const fs::path& p, const std::string& text,
                      fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// Public, so that tables of cases can arrange a test through it.
class SetupCli : public homeTest {
 public:
  using homeTest::home;

  void SetUp() override {
    homeTest::SetUp();
    kit = home / "kit";
    tools = std::make_unique<fakeTools>(kit / "fakes");
  }

  // Packs program as the host tool of version beside a copy of the test launcher in dist/, and
  // makes its manifest the one the launcher reads.
  void pack(const fs::path& program, const std::string& version) {
    fs::remove_all(dist());
    fs::create_directories(dist());
    auto packed = process::run({programPath("quorvex-pack"), "--binary", program.string(),
                                "--version", version, "--out", dist().string()});
    ASSERT_TRUE(packed && packed->exitStatus == 0)
        << (packed ? packed->err : packed.error().text());
    fs::copy_file(programPath("quorvex-setup-test"), dist() / "quorvex-setup-test");
    manifest = readFile(dist() / "manifest.b64");
  }
  // A host tool of our own: a shell script.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = kit / "scripts" / name;
    writeFile(p, "#!/bin/sh\n" + body);
    return p;
  }
  // The manifest with one value of this platform's asset changed.
  void changeAsset(const std::string& key, const std::string& value) {
    auto m = json::parse(readFile(dist() / "manifest.json"));
    ASSERT_TRUE(m);
    m->value.find("platforms")->find(platform)->set(key, value);
    manifest = encoding::base64Encode(json::write(m->value));
  }

  outcome setup(std::vector<std::string> args = {}, const fs::path& launcher = {}) {
    args.insert(args.begin(),
                launcher.empty() ? (dist() / "quorvex-setup-test").string() : launcher.string());
    child c(args, {"HOME=" + home.string(), tools->pathEntry(),
                   "QUORVEX_TEST_SETUP_MANIFEST=" + manifest});
    c.closeInput();
    int status = c.wait();
    return {status, c.out(), c.err()};
  }

  fs::path dist() const { return kit / "dist"; }
  fs::path toolsDir() const { return home / ".quorvex/tools"; }
  fs::path log() const { return toolsDir() / "setup.log"; }
  fs::path installed(const std::string& version) const {
    return toolsDir() / ("console-" + version + "-" + build::architecture);
  }
  // Unpacking folders left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(toolsDir(), ec)) {
      if (e.path().filename().string().starts_with(".setup-")) found.push_back(e.path().string());
    }
    return found;
  }

  fs::path kit;
  std::unique_ptr<fakeTools> tools;
  std::string manifest;
};

}  // namespace quorvex::e2e
