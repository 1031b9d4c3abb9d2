#include "host/common/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace quorvex::process {
namespace {

TEST(Process, CapturesStdoutAndStderrApart) {
  auto r = run({"/bin/sh", "-c", "echo out; echo err >&2; printf 'no newline'"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exitStatus, 0);
  EXPECT_EQ(r->out, "out\nno newline");
  EXPECT_EQ(r->err, "err\n");
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  auto r = run({"/bin/echo", "a  b", "$HOME", "*", "'q'"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "a  b $HOME * 'q'\n");
}

TEST(Process, SearchesPathOnlyForBareNames) {
  auto r = run({"echo", "found"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "found\n");
  EXPECT_EQ(lookPath("/bin/sh").value(), "/bin/sh");
  EXPECT_TRUE(lookPath("sh").value().ends_with("/sh"));
}

TEST(Process, ExitStatus) {
  struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},
  };
  for (const auto& c : cases) {
    auto r = run({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(r) << c.script << ": " << r.error().text();
    EXPECT_EQ(r->exitStatus, c.status) << c.script;
  }
}

TEST(Process, MissingProgramIsAnError) {
  auto r = run({"/no/such/program", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "start /no/such/program: No such file or directory");

  auto bare = run({"quorvex-no-such-program-here"});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().text(),
            "exec: \"quorvex-no-such-program-here\": executable file not found in $PATH");

  EXPECT_FALSE(run({}));
  EXPECT_FALSE(run({"/etc/hostname"}));  // not executable
}

TEST(Process, StdinPassthrough) {
  auto r = run({"/bin/cat"}, {.input = "line one\nline two"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "line one\nline two");
}

TEST(Process, NoInputReadsAsEmpty) {
  auto r = run({"/bin/cat"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->exitStatus, 0);
}

TEST(Process, LargeOutputOnBothPipesDoesNotDeadlock) {
  // Well beyond a pipe's buffer on both outputs while the input is still being written.
  std::string input(4 << 20, 'x');
  auto r = run({"/bin/sh", "-c", "head -c 3000000 /dev/zero >&2; cat; head -c 3000000 /dev/zero"},
               {.input = input});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->err.size(), 3000000u);
  EXPECT_EQ(r->out.size(), input.size() + 3000000u);
}

TEST(Process, ProgramThatIgnoresItsInputDoesNotKillUs) {
  std::string input(1 << 20, 'x');
  auto r = run({"/bin/sh", "-c", "exec 0<&-; echo done"}, {.input = input});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "done\n");
  auto early = run({"/bin/true"}, {.input = input});
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_EQ(early->exitStatus, 0);
}

TEST(Process, ChildInheritsNoOtherDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // without close-on-exec, as a careless caller might leave them
  auto r = run({"/bin/sh", "-c", "ls /proc/self/fd 2>/dev/null || ls /dev/fd"});
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(r) << r.error().text();
  // 0, 1, 2 and the descriptor that ls itself opens for the listing.
  EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST(Process, ChildStartsWithNoBlockedSignals) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto r = run({"/bin/sh", "-c", "kill -TERM $$; sleep 5"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exitStatus, 128 + SIGTERM);
}

TEST(Process, OutputTurnsFailureIntoError) {
  EXPECT_EQ(output({"/bin/echo", "hi"}).value(), "hi\n");
  auto quiet = output({"/bin/sh", "-c", "exit 2"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().text(), "/bin/sh exited with status 2");
  auto loud = output({"/bin/sh", "-c", "echo '  bad thing happened \n' >&2; exit 1"});
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().text(), "/bin/sh exited with status 1: bad thing happened");
  EXPECT_FALSE(output({"/no/such/program"}));
}

}  // namespace
}  // namespace quorvex::process
