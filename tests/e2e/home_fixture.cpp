/*
 * Gives each test an empty home directory of its own and runs the built program against it, either
 * left running for the test to talk to or driven to its end.
 */
#include "tests/e2e/home_fixture.h"

#include <unistd.h>

namespace quorvex::e2e {

namespace fs = std::filesystem;

void homeTest::SetUp() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  home = fs::temp_directory_path() / ("quorvex-e2e-" + std::to_string(getpid()) + "-" +
                                      test->test_suite_name() + "-" + test->name());
  fs::remove_all(home);
  fs::create_directories(home);
  // canonical fails on a missing path, so the directory has to be created first.
  home = fs::canonical(home);
}

void homeTest::TearDown() { fs::remove_all(home); }

std::unique_ptr<child> homeTest::startQuorvex(std::vector<std::string> args,
                                              const std::vector<std::string>& env) {
  args.insert(args.begin(), programPath("quorvex-test"));
  args.insert(args.end(), {"--home", home.string()});
  return std::make_unique<child>(args, env);
}

homeTest::outcome homeTest::quorvex(std::vector<std::string> args, const std::string& input,
                                    const std::vector<std::string>& env) {
  auto q = startQuorvex(std::move(args), env);
  // Closing the input after the text lets a prompt meet end of input instead of waiting for more.
  q->write(input);
  q->closeInput();
  int status = q->wait();
  return {status, q->out(), q->err()};
}

}  // namespace quorvex::e2e
