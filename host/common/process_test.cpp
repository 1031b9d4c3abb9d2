#include "host/common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/test_clock.h"

namespace quorvex::process {
namespace {

using namespace std::chrono_literals;

// Well under the 30 s that the programs below would sleep: ending in time shows that they were
// ended, without waiting for anything long.
constexpr auto promptly = 5s;

// The 50 ms begin with the call, so test tables store this function and call it just before the
// wait instead of holding a context that runs out during earlier cases.
context::ptr expiresSoon() { return context::withTimeout(context::background(), 50ms); }
context::ptr roomy() { return context::withTimeout(context::background(), 20s); }
context::ptr canceled() {
  auto c = context::withCancel(context::background());
  c->cancel();
  return c;
}
// Canceled from another thread a moment after the wait has (most likely) begun; the outcome is
// the same if the cancel comes first. Real time: the waits it ends are poll() on the program's
// pipes, which no test clock can see.
struct cancelSoon {
  // Has to stay declared before canceler: members are initialized in declaration order, and the
  // thread's lambda copies ctx.
  context::ptr ctx = context::withCancel(context::background());
  std::thread canceler{[c = ctx] {
    // Nothing shows that the poll() has begun: a moment lets it, most likely.
    std::this_thread::sleep_for(20ms);
    c->cancel();
  }};
  // Destroying a std::thread that is still joinable ends the process, so the join also covers a
  // test that returns early from a failed ASSERT.
  ~cancelSoon() { canceler.join(); }
};

// The grace between SIGTERM and SIGKILL shrinks to 20 ms. Only where the run's own deadline
// must pass too: that is a poll() on real pipes, on real time, so the manual clock cannot drive
// the two together.
class ProcessScaled : public ::testing::Test {
 protected:
  void SetUp() override { clock::setScale(100); }
  // The scale is set through a free function, not on an object of the test, so without this reset
  // it would carry over to later tests in the same process.
  void TearDown() override { clock::setScale(1); }
};

// Drops the value and keeps the error, so that waits with different result types fit one function
// signature in a table.
template <class T>
result<> outcomeOf(const result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

// Signal 0 delivers nothing and just checks that the pid exists. An exited child that has not been
// reaped still exists, so true also shows that its status was collected.
bool processGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(Process, CapturesStdoutAndStderrApart) {
  auto r = run({"/bin/sh", "-c", "echo out; echo err >&2; printf 'no newline'"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exitStatus, 0);
  EXPECT_EQ(r->out, "out\nno newline");
  EXPECT_EQ(r->err, "err\n");
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  // A shell would collapse the two spaces, expand $HOME and the star, and strip the quotes. echo
  // joins its arguments with one space, so the double space can come only from the first argument.
  auto r = run({"/bin/echo", "a  b", "$HOME", "*", "'q'"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "a  b $HOME * 'q'\n");
}

TEST(Process, SearchesPathOnlyForBareNames) {
  auto r = run({"echo", "found"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "found\n");
  EXPECT_EQ(lookPath("/bin/sh").value(), "/bin/sh");
  // The directory depends on the machine's PATH, so just the ending is compared.
  EXPECT_TRUE(lookPath("sh").value().ends_with("/sh"));
}

TEST(Process, ExitStatus) {
  // A program ended by a signal is reported as 128 plus the signal number: 143 for SIGTERM (15),
  // 137 for SIGKILL (9). $$ is the shell's own pid, so these scripts end themselves.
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
  // A name with a slash fails at the start with the system's text, whereas a bare name fails in
  // the PATH search with a message of its own. Both are errors, not an exit status.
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

TEST(Process, OutputToADescriptorFromAWorkingDirectory) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X characters in place, so dir must be a modifiable
  // string.
  std::string dir = (fs::temp_directory_path() / "quorvex-process-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  dir = fs::canonical(dir).string();
  std::string script = dir + "/tool";
  { std::ofstream(script) << "#!/bin/sh\npwd; echo out; echo err >&2; exit 4\n"; }
  ::chmod(script.c_str(), 0700);
  int log = ::open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  // With a line already in the log, the final comparison also shows that the program's output
  // lands after existing text.
  ASSERT_EQ(::write(log, "kept\n", 5), 5);
  // Relative to our own directory, although the program starts in another one.
  std::string relative = fs::relative(script, fs::current_path()).string();
  auto r = run({relative}, {}, {.directory = "/", .output = log});
  ::close(log);
  ASSERT_TRUE(r) << relative << ": " << r.error().text();
  EXPECT_EQ(r->exitStatus, 4);
  // Both streams went to the log descriptor, so nothing is captured here. The "/" in the log is
  // the script's pwd and proves the working directory.
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
  std::ifstream in(dir + "/log");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "kept\n/\nout\nerr\n");
  fs::remove_all(dir);
}

TEST(Process, StdinPassthrough) {
  // cat ends when it sees end of file, so the return itself shows that run closes the pipe after
  // the last input byte.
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
  // The script fills stderr before cat reads any input. A caller that wrote all its input before
  // reading would block on stdin while the script blocked on stderr.
  auto r = run({"/bin/sh", "-c", "head -c 3000000 /dev/zero >&2; cat; head -c 3000000 /dev/zero"},
               {.input = input});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->err.size(), 3000000u);
  EXPECT_EQ(r->out.size(), input.size() + 3000000u);
}

TEST(Process, ProgramThatIgnoresItsInputDoesNotKillUs) {
  std::string input(1 << 20, 'x');
  // The shell closes its stdin with 1 MiB, more than a default pipe holds, still to be written.
  // Writing to a pipe without a reader raises SIGPIPE, which by default would end the test
  // process.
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
  // Closed after the run, since the pipe has to be open while the program starts for a leak to
  // show in the listing.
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
  // A signal mask survives fork and exec. If the block were passed on, SIGTERM would stay pending,
  // the sleep would finish and the status would be 0.
  auto r = run({"/bin/sh", "-c", "kill -TERM $$; sleep 5"});
  // Restored before the assertions, because a failing ASSERT returns and would leave SIGTERM
  // blocked for later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exitStatus, 128 + SIGTERM);
}

TEST(Process, OutputTurnsFailureIntoError) {
  EXPECT_EQ(output({"/bin/echo", "hi"}).value(), "hi\n");
  auto quiet = output({"/bin/sh", "-c", "exit 2"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().text(), "/bin/sh exited with status 2");
  // The stderr text has leading spaces, a trailing space and two newlines; the message holds it
  // trimmed, after a colon. With empty stderr, as above, the colon is left out too.
  auto loud = output({"/bin/sh", "-c", "echo '  bad thing happened \n' >&2; exit 1"});
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().text(), "/bin/sh exited with status 1: bad thing happened");
  EXPECT_FALSE(output({"/no/such/program"}));
}

TEST_F(ProcessScaled, RunEndsWithItsContext) {
  // The pid keeps simultaneous test runs apart. Just the case canceled before its start would
  // create this file, so its absence proves that the shell was not launched.
  std::string marker = ::testing::TempDir() + "process-marker-" + std::to_string(::getpid());
  struct {
    const char* name;
    // exec replaces the shell, so the signal reaches sleep directly. An ignored signal stays
    // ignored across exec, so the sleep after the trap can be ended only by SIGKILL.
    std::string script;
    std::function<context::ptr()> ctx;
    std::optional<errorKind> failure;  // none: the program ran to its end
    // Compared only where failure is empty; the 0 in the other rows has no effect.
    int status;
  } cases[] = {
      {"deadline passes", "exec sleep 30", expiresSoon, errorKind::deadlineExceeded, 0},
      {"SIGTERM ignored, then killed", "trap '' TERM; exec sleep 30", expiresSoon,
       errorKind::deadlineExceeded, 0},
      {"canceled before the start", "touch " + marker, canceled, errorKind::canceled, 0},
      {"program ends first", "exit 3", roomy, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto began = clock::now();
    auto r = run(c.ctx(), {"/bin/sh", "-c", c.script});
    EXPECT_LT(clock::now() - began, promptly);
    if (!c.failure) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->exitStatus, c.status);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.failure);
    std::string why =
        *c.failure == errorKind::canceled ? "context canceled" : "context deadline exceeded";
    EXPECT_EQ(r.error().text(), "/bin/sh: " + why);
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a canceled run started its program";
}

TEST(Process, RunCanceledWhileTheProgramRuns) {
  // The cancel comes once the program runs, as the file it makes first shows.
  const std::string started =
      ::testing::TempDir() + "process-started-" + std::to_string(::getpid());
  std::filesystem::remove(started);
  auto ctx = context::withCancel(context::background());
  std::thread canceler([&] {
    (void)clock::eventually([&] { return std::filesystem::exists(started); }, promptly);
    ctx->cancel();
  });
  auto began = clock::now();
  auto r = output(ctx, {"/bin/sh", "-c", "touch \"$0\" && exec sleep 30", started},
                  {.input = "ignored"});
  canceler.join();
  EXPECT_LT(clock::now() - began, promptly);
  EXPECT_TRUE(std::filesystem::remove(started)) << "canceled before the program ran";
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isCanceled()) << r.error().text();
}

TEST(ProcessChild, ReadsLines) {
  struct {
    const char* script;
    // A last piece without a newline counts as a line, an empty line arrives as an empty string,
    // and stderr text does not appear.
    std::vector<std::string> lines;
  } cases[] = {
      {"printf 'a\\nb\\n'", {"a", "b"}},
      {"printf 'a\\n\\nlast'", {"a", "", "last"}},
      {"echo err >&2; echo out", {"out"}},
      {"true", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto p = child::start({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(p) << p.error().text();
    for (const std::string& want : c.lines) {
      auto line = p->readLine(roomy());
      ASSERT_TRUE(line) << line.error().text();
      EXPECT_EQ(*line, want);
    }
    // The end is an error rather than an empty string, which keeps it distinct from an empty line.
    auto end = p->readLine(roomy());
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text(), "end of output");
    // No exit status is -1, so a failed wait cannot pass for success.
    EXPECT_EQ(p->wait(roomy()).value_or(-1), 0);
  }
}

TEST(ProcessChild, TalksBothWays) {
  auto p = child::start({"/bin/cat"});
  ASSERT_TRUE(p) << p.error().text();
  for (std::string text : {"one", "two", ""}) {
    ASSERT_TRUE(p->write(text + "\n", roomy()));
    EXPECT_EQ(p->readLine(roomy()).value_or("<none>"), text);
  }
  // cat exits once its input ends. Without this, the next read would last until its context
  // expires.
  p->closeInput();
  EXPECT_FALSE(p->readLine(roomy()));
  EXPECT_FALSE(p->write("late", roomy())) << "the input is closed";
  EXPECT_EQ(p->wait(roomy()).value_or(-1), 0);
  // out still holds the lines that readLine has already handed over.
  EXPECT_EQ(p->out(), "one\ntwo\n\n");
}

TEST(ProcessChild, WriteReadsTheOutputMeanwhile) {
  // cat echoes everything; unread, its output would fill and stall it, and our write with it.
  std::string input(4 << 20, 'x');
  auto p = child::start({"/bin/cat"});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->write(input, roomy()));
  p->closeInput();
  // No readLine is called here, so the 4,194,304 echoed bytes have to be collected by the other
  // calls along the way.
  EXPECT_EQ(p->wait(roomy()).value_or(-1), 0);
  EXPECT_EQ(p->out().size(), input.size());
}

TEST(ProcessChild, WaitsForOutput) {
  // A program that pauses before the awaited text, so that it comes in a later read.
  auto p = child::start({"/bin/sh", "-c", "echo starting; sleep 0.05; echo ready now; echo more"});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->waitForOutput("ready", roomy()));
  // Waiting for text does not consume it: the first line is still there to be read.
  EXPECT_EQ(p->readLine(roomy()).value_or("<none>"), "starting");
  auto never = p->waitForOutput("never", roomy());
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().text(), "end of output");
  EXPECT_EQ(p->out(), "starting\nready now\nmore\n");
}

TEST(ProcessChild, WaitsEndWithTheirContext) {
  struct {
    const char* name;
    // The write case sends 1 MiB because a short text would fit in the pipe and succeed without
    // waiting.
    std::function<result<>(child&, const context::ptr&)> waitOn;
  } waits[] = {
      {"readLine", [](child& p, const context::ptr& c) { return outcomeOf(p.readLine(c)); }},
      {"waitForOutput", [](child& p, const context::ptr& c) { return p.waitForOutput("x", c); }},
      {"wait", [](child& p, const context::ptr& c) { return outcomeOf(p.wait(c)); }},
      {"write",
       [](child& p, const context::ptr& c) { return p.write(std::string(1 << 20, 'x'), c); }},
  };
  for (const auto& w : waits) {
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (cancel ? ", canceled" : ", deadline"));
      // Reads nothing and writes nothing, so every wait can only end by its context.
      auto p = child::start({"/bin/sh", "-c", "exec sleep 30"});
      ASSERT_TRUE(p) << p.error().text();
      auto began = clock::now();
      // Optional, so that the canceling thread exists only in the canceled round; it is joined at
      // the end of the loop body.
      std::optional<cancelSoon> canceler;
      if (cancel) canceler.emplace();
      auto r = w.waitOn(*p, cancel ? canceler->ctx : expiresSoon());
      EXPECT_LT(clock::now() - began, promptly);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), cancel ? errorKind::canceled : errorKind::deadlineExceeded);
      EXPECT_FALSE(processGone(p->pid())) << "the program runs on until it is killed";
      EXPECT_EQ(p->kill(), 128 + SIGTERM);
    }
  }
}

// The two programs kill can meet: one that ends on SIGTERM ends it with no time passing; one
// that ignores SIGTERM is killed when, and only when, the grace has passed on the clock.
struct killCase {
  // Prints "ready" after the trap is set, so once a test has read that line, SIGTERM is sure to
  // meet the intended handling.
  const char* script;
  bool ignoresTerm;
  int status;
};
const killCase killCases[] = {
    {"echo ready; exec sleep 30", false, 128 + SIGTERM},
    {"trap '' TERM; echo ready; exec sleep 30", true, 128 + SIGKILL},
};

// Lets the grace of a kill running on another thread pass on the manual clock when the program
// ignores SIGTERM; a program that obeys is gone before the test moves the clock at all.
void letTheGracePass(clock::manual& clk, bool ignoresTerm) {
  if (!ignoresTerm) return;
  // The kill must already be waiting on the clock. If time moved first, its deadline would be set
  // from the later time and the steps below would fall short.
  ASSERT_TRUE(clk.awaitWaiters(1));
  EXPECT_EQ(clk.nextDeadline(), clk.now() + terminateGrace);
  // One millisecond short of the grace the waiter must remain; the last millisecond releases it.
  clk.advance(terminateGrace - 1ms);
  EXPECT_EQ(clk.waiters(), 1u) << "killed before the grace had passed";
  clk.advance(1ms);
}

TEST(ProcessChild, KillAsksFirstThenForces) {
  for (const auto& c : killCases) {
    SCOPED_TRACE(c.script);
    // Time stands still unless the test advances it, so the elapsed time below can be compared
    // exactly: zero or the full grace.
    clock::manualScope clk;
    auto p = child::start({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->readLine(roomy()).value_or("<none>"), "ready");
    const clock::timePoint began = clk.now();
    int status = -1;
    // kill blocks through the grace, so it needs its own thread. The join makes status readable
    // here without a race.
    std::thread killer([&] { status = p->kill(); });
    letTheGracePass(clk, c.ignoresTerm);
    killer.join();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(clk.now() - began, c.ignoresTerm ? terminateGrace : clock::duration::zero());
    EXPECT_TRUE(processGone(p->pid()));
    EXPECT_EQ(p->kill(), c.status) << "a second kill only reports";
  }
}

TEST(ProcessChild, KillAfterTheExitOnlyReports) {
  auto p = child::start({"/bin/sh", "-c", "exit 4"});
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->wait(roomy()).value_or(-1), 4);
  // Once the exit is collected, the pid may be given to another process, so the recorded status is
  // what counts here.
  EXPECT_EQ(p->kill(), 4);
}

TEST(ProcessChild, TheHandleLeavesNoProcessBehind) {
  for (const auto& c : killCases) {
    SCOPED_TRACE(c.script);
    clock::manualScope clk;
    auto p = child::start({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->readLine(roomy()).value_or("<none>"), "ready");
    // Saved now, since p gives up the program in the move below.
    const pid_t pid = p->pid();
    child moved = std::move(*p);  // the moved handle owns the program now
    EXPECT_FALSE(processGone(pid)) << "the emptied handle ended the program";
    // Its end, on another thread, ends the program.
    std::thread owner([&moved] { child last = std::move(moved); });
    letTheGracePass(clk, c.ignoresTerm);
    owner.join();
    EXPECT_TRUE(processGone(pid));
  }
}

TEST(ProcessChild, EnvironmentEntriesReplaceTheCallers) {
  ASSERT_EQ(::setenv("QUORVEX_PROCESS_TEST", "outer", 1), 0);
  // Entries are laid over the caller's environment: the same name replaces the outer value, a new
  // name is added beside it. The script sorts because env promises no order.
  struct {
    std::vector<std::string> env;
    const char* shown;
  } cases[] = {
      {{}, "QUORVEX_PROCESS_TEST=outer\n"},
      {{"QUORVEX_PROCESS_TEST=inner"}, "QUORVEX_PROCESS_TEST=inner\n"},
      {{"QUORVEX_PROCESS_OTHER=x"}, "QUORVEX_PROCESS_OTHER=x\nQUORVEX_PROCESS_TEST=outer\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto p = child::start({"/bin/sh", "-c", "env | grep ^QUORVEX_PROCESS_ | sort"}, {.env = c.env});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->wait(roomy()).value_or(-1), 0);
    EXPECT_EQ(p->out(), c.shown);
  }
  ::unsetenv("QUORVEX_PROCESS_TEST");
}

TEST(ProcessChild, StartFailures) {
  // A program that cannot be executed is reported by start itself, not by a later wait, and an
  // empty command has its own message.
  struct {
    std::vector<std::string> argv;
    const char* text;
  } cases[] = {
      {{"/no/such/program"}, "start /no/such/program: No such file or directory"},
      {{"quorvex-no-such-program-here"},
       "exec: \"quorvex-no-such-program-here\": executable file not found in $PATH"},
      {{}, "exec: no command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = child::start(c.argv);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), c.text);
  }
}

}  // namespace
}  // namespace quorvex::process
