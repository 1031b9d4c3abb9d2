// The fixture of every end-to-end test: an isolated home and the built quorvex run against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/common/test_files.h"
#include "tests/e2e/child.h"

namespace quorvex::e2e {

inline const std::string banner = "QUORVEX Host Tool v0.8.6-runtime.2\n";
// What quorvex prints when it has installed automatic startup.
inline const std::string automaticNotice =
    "QUORVEX opens automatically when you connect. You can turn this off in Help.\n";

inline std::string readFile(const std::filesystem::path& p) {
  return files::testing::readText(p.string());
}

class homeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  struct outcome {
    int status;
    std::string out, err;
  };
  // Runs quorvex to its end with --home appended, the given standard input and environment.
  outcome quorvex(std::vector<std::string> args, const std::string& input = "",
                  const std::vector<std::string>& env = {});
  // Starts quorvex with --home appended, for tests that talk to it while it runs.
  std::unique_ptr<child> startQuorvex(std::vector<std::string> args,
                                      const std::vector<std::string>& env = {});

  std::filesystem::path home;  // resolved, so that printed paths compare equal
};

}  // namespace quorvex::e2e
