// Shared fixtures of the automatic-startup tests: a job manager that answers from a script, and
// a home with a program to copy.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/autostart/automatic_startup.h"
#include "host/common/test_files.h"

namespace quorvex::autostart::testing {

using args = std::vector<std::string>;

// Records every run and answers each verb (the first argument) with the exit codes queued for
// it, then with its standing code (0 unless set). Errors read as the real runner's do.
struct scriptedRunner {
  std::vector<args> calls;
  std::map<std::string, std::vector<int>> queued;
  std::map<std::string, int> standing;

  commandRunner runner(std::string program) {
    return [this, program](const args& a) -> result<> {
      calls.push_back(a);
      int code = next(a.at(0));
      if (code == 0) return {};
      return fail(error(program + " " + a[0] + " exited with status " + std::to_string(code))
                      .with(exitCode{code}));
    };
  }
  int next(const std::string& verb) {
    auto& q = queued[verb];
    if (q.empty()) return standing.count(verb) ? standing[verb] : 0;
    int code = q.front();
    q.erase(q.begin());
    return code;
  }
  std::vector<std::string> verbs() const {
    std::vector<std::string> v;
    for (const args& a : calls) v.push_back(a.at(0));
    return v;
  }
  int count(const std::string& verb) const {
    int n = 0;
    for (const args& a : calls) n += a.at(0) == verb;
    return n;
  }
};

// A home that is the user's own, a program to copy, and the fakes around a job.
class automaticTest : public ::testing::Test {
 protected:
  automaticTest() {
    executable = home.at("build/quorvex");
    files::testing::writeText(executable, programBytes, 0755);
  }

  automaticSystem system(const automaticJob& job, const std::string& program) {
    return {
        .job = &job,
        .run = manager.runner(program),
        .sleep = [this](clock::duration d) { sleeps.push_back(d); },
        .executable = [this]() -> result<std::string> { return executable; },
        .userHome = [this] { return ownHome; },
        .openBrowser = [this](const std::string& url) { opened.push_back(url); },
    };
  }
  std::string at(const std::string& rel) const { return home.at(rel); }

  static constexpr const char* programBytes = "#!/bin/sh\necho quorvex\n";
  files::testing::tempHome home;
  std::string ownHome = home.path();
  std::string executable;
  scriptedRunner manager;
  std::vector<clock::duration> sleeps;
  std::vector<std::string> opened;
  std::ostringstream out;
};

}  // namespace quorvex::autostart::testing
