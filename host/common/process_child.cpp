// The long-lived child, the same on macOS and Linux: posix_spawn, pipes, one poll loop and a
// reaper thread that tells the loop when the program has exited.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "host/common/files.h"
#include "host/common/mutex.h"
#include "host/common/process.h"
#include "host/common/spawn_descriptors.h"

extern char** environ;

namespace quorvex::process {

// Named, not file-local like the rest: child::state, which has linkage, holds them.
struct pipeEnds {
  files::descriptor read, write;
};

namespace {

using files::descriptor;

// Close-on-exec from the start, so no other thread's child inherits them; numbered above 2, so
// that the child's dup2 onto 0, 1 or 2 always makes a fresh descriptor without that flag.
result<pipeEnds> makePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return fail(systemError("pipe", errno));
  descriptor ends[2] = {descriptor(fds[0]), descriptor(fds[1])};
  for (descriptor& d : ends) {
    // F_DUPFD_CLOEXEC both moves the end above 2 and sets the flag in one step; between pipe()
    // and here a concurrent fork could still inherit the end (pipe2 is not on macOS).
    int moved = ::fcntl(d.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(systemError("pipe", errno));
    d = descriptor(moved);
  }
  return pipeEnds{std::move(ends[0]), std::move(ends[1])};
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Keeps a write to a pipe whose reader has gone from killing the process with SIGPIPE, without
// touching the process-wide disposition: the signal is blocked in this thread while we write, and
// a SIGPIPE that our writes raised is taken off again before the mask is restored.
class sigpipeBlocked {
 public:
  sigpipeBlocked() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    wasPending_ = pending();
  }
  ~sigpipeBlocked() {
    int sig;
    if (!wasPending_ && pending()) sigwait(&set_, &sig);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  static bool pending() {
    sigset_t p;
    sigpending(&p);
    return sigismember(&p, SIGPIPE) == 1;
  }
  sigset_t set_, old_;
  bool wasPending_;
};

class spawnSetup {
 public:
  spawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  spawnSetup(const spawnSetup&) = delete;
  spawnSetup& operator=(const spawnSetup&) = delete;

  // The child gets no descriptor beyond 0, 1 and 2, even one that a careless open elsewhere left
  // without close-on-exec (a serial port held by a browser would keep the device busy), no
  // blocked signals and SIGPIPE at its default, whatever this thread has.
  void hygiene() {
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    closeAboveStandardStreams(actions, flags);
    posix_spawnattr_setflags(&attr, flags);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The caller's environment with each "NAME=value" of extra replacing the entry of that name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const std::string& x) { return name(x) == name(entry); });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const std::string& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

pid_t waitRetry(pid_t pid, int* raw, int flags) {
  pid_t done;
  do {
    done = ::waitpid(pid, raw, flags);
  } while (done < 0 && errno == EINTR);
  return done;
}

int exitStatusOf(int raw) {
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 255;
}

// Milliseconds for poll() until the deadline, rounded up; -1 without one.
int pollTimeout(const std::optional<clock::timePoint>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// The program that name stands for, as a path that still names it once the child has changed
// to where.directory.
result<std::string> resolveProgram(const std::string& name, const placement& where) {
  auto program = lookPath(name);
  if (!program) return fail(program.error());
  // The change of directory happens before the program is started: a relative path names a
  // file from here.
  if (!where.directory.empty() && !program->starts_with('/')) {
    std::error_code ec;
    *program = std::filesystem::absolute(*program, ec).string();
  }
  return program;
}

// Between us and the child: its standard streams, and the pipe that wakes our poll loop.
struct childPipes {
  pipeEnds in, out, err, wake;
};

result<childPipes> makeChildPipes() {
  auto in = makePipe(), out = makePipe(), err = makePipe(), wake = makePipe();
  for (auto* p : {&in, &out, &err, &wake}) {
    if (!*p) return fail(p->error());
  }
  return childPipes{std::move(*in), std::move(*out), std::move(*err), std::move(*wake)};
}

// Starts program with argv and the environment plus extra, its standard streams on the pipes'
// child ends (or where.output), in where.directory; its process ID.
result<pid_t> spawnChild(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra, const placement& where,
                         const childPipes& pipes) {
  spawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, pipes.in.read.get(), 0);
  // Output sent elsewhere leaves the pipes unused: their write ends close once start has the
  // child, so the reads see the end of output at once.
  int outTo = where.output >= 0 ? where.output : pipes.out.write.get();
  int errTo = where.output >= 0 ? where.output : pipes.err.write.get();
  posix_spawn_file_actions_adddup2(&setup.actions, outTo, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errTo, 2);
  if (!where.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, where.directory.c_str());
  }
  setup.hygiene();
  std::vector<std::string> env = environment(extra);
  auto args = pointers(argv), envp = pointers(env);
  pid_t pid;
  int rc =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
  if (rc != 0) return fail(systemError("start " + argv[0], rc));
  return pid;
}

}  // namespace

// A pipe whose only purpose is to wake the poll loop: the reaper and context cancellation write
// a byte to it. Shared, because a cancellation callback may outlive the child.
struct waker {
  pipeEnds ends;
  void wake() const {
    char byte = 0;
    (void)!::write(ends.write.get(), &byte, 1);  // a full pipe already wakes the loop
  }
  void drain() const {
    char buf[64];
    while (::read(ends.read.get(), buf, sizeof buf) > 0) {
    }
  }
};

struct child::state {
  pid_t pid = -1;
  descriptor in, out, err;
  std::shared_ptr<waker> wakeup;
  std::string outText, errText;
  std::size_t lineAt = 0;  // how much of outText readLine has given
  std::thread reaper;

  // Lock order: mu is a leaf; the reaper takes it around its reap, kill() around its signals,
  // so that a signal never reaches a reaped (and perhaps reused) process ID.
  mutex mu;
  std::condition_variable_any exitedCv;
  bool exited GUARDED_BY(mu) = false;
  int exitStatus GUARDED_BY(mu) = -1;

  ~state() { finish(); }

  void reap();
  void signal(int sig) EXCLUDES(mu);
  bool hasExited() EXCLUDES(mu);
  // Waits for the reaper, up to d if given; true when the program has exited.
  bool waitExit(std::optional<clock::duration> d) EXCLUDES(mu);
  int terminate();
  void finish();
  result<> pump(const context& ctx, std::string_view& input);
  // Pumps until done(input left) holds; fails when ctx ends or the input cannot be written.
  template <class Done>
  result<> pumpUntil(const context::ptr& ctx, Done done, std::string_view input = {});
};

// Waits for the exit without reaping, then reaps under mu, so that signal() cannot reach a
// reaped (and perhaps reused) process ID. waitid may also return for a stopped program (as on
// macOS), hence the loop.
void child::state::reap() {
  for (bool reaped = false; !reaped;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      continue;
    }
    std::lock_guard lock(mu);
    int raw = 0;
    pid_t done = waitRetry(pid, &raw, WNOHANG);
    if (done == 0) continue;  // not gone yet
    exited = true;
    exitStatus = done == pid ? exitStatusOf(raw) : 255;
    reaped = true;
  }
  exitedCv.notify_all();
  wakeup->wake();
}

void child::state::signal(int sig) {
  std::lock_guard lock(mu);
  if (!exited) ::kill(pid, sig);
}

bool child::state::hasExited() {
  std::lock_guard lock(mu);
  return exited;
}

bool child::state::waitExit(std::optional<clock::duration> d) {
  std::unique_lock lock(mu);
  auto gone = [&]() REQUIRES(mu) { return exited; };
  if (!d) {
    exitedCv.wait(lock, gone);
    return true;
  }
  // A clock wait, so that a test's clock decides when the grace before SIGKILL has passed; the
  // reaper's notification ends it as soon as the program has gone.
  return clock::waitFor(exitedCv, lock, *d, gone);
}

int child::state::terminate() {
  if (!hasExited()) {
    signal(SIGTERM);
    if (!waitExit(clock::scaled(terminateGrace))) {
      signal(SIGKILL);
      waitExit(std::nullopt);
    }
  }
  if (reaper.joinable()) reaper.join();
  std::lock_guard lock(mu);
  return exitStatus;
}

void child::state::finish() {
  if (pid < 0) return;
  in.reset();
  terminate();
}

// One round of the loop: waits until a pipe is ready, the program exits or ctx ends, then moves
// what is ready between the pipes and the buffers. Writes what it can of input and drops it.
result<> child::state::pump(const context& ctx, std::string_view& input) {
  if (auto e = ctx.err()) return fail(*e);
  bool writing = !input.empty() && in;
  pollfd fds[4] = {{out.get(), POLLIN, 0},
                   {err.get(), POLLIN, 0},
                   {wakeup->ends.read.get(), POLLIN, 0},
                   {writing ? in.get() : -1, POLLOUT, 0}};
  // Real I/O, on real time even under a test's manual clock: a deadline is seen when poll() times
  // out, a cancellation through the waker.
  if (::poll(fds, 4, pollTimeout(ctx.deadline())) < 0) {
    return errno == EINTR ? result<>() : fail(systemError("poll", errno));
  }
  char buf[65536];
  for (int k = 0; k < 2; ++k) {
    if (fds[k].fd < 0 || fds[k].revents == 0) continue;
    descriptor& d = k == 0 ? out : err;
    ssize_t n = ::read(d.get(), buf, sizeof buf);
    if (n > 0) {
      (k == 0 ? outText : errText).append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      d.reset();  // end of output, or a broken pipe that will not mend
    }
  }
  if (fds[2].revents != 0) wakeup->drain();
  if (writing && fds[3].revents != 0) {
    sigpipeBlocked guard;
    ssize_t n = ::write(in.get(), input.data(), input.size());
    if (n > 0) {
      input.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      in.reset();  // the program closed its input (EPIPE): it gets no more
      return fail(systemError("write", errno));
    }
  }
  return {};
}

template <class Done>
result<> child::state::pumpUntil(const context::ptr& ctx, Done done, std::string_view input) {
  // A context of our own carries the wake-up, so that the callback goes with it rather than
  // staying on a long-lived ctx.
  auto scope = context::withCancel(ctx);
  scope->onCancel([w = std::weak_ptr<waker>(wakeup)] {
    if (auto alive = w.lock()) alive->wake();
  });
  while (!done(input)) {
    if (auto r = pump(*scope, input); !r) return r;
  }
  return {};
}

result<child> child::start(const std::vector<std::string>& argv, const startOptions& options,
                           const placement& where) {
  if (argv.empty()) return fail("exec: no command");
  auto program = resolveProgram(argv[0], where);
  if (!program) return fail(program.error());
  auto pipes = makeChildPipes();
  if (!pipes) return fail(pipes.error());
  auto pid = spawnChild(*program, argv, options.env, where, *pipes);
  if (!pid) return fail(pid.error());

  auto s = std::make_unique<state>();
  s->pid = *pid;
  // Our copies of the child's ends go, so that end of output shows once the child has exited.
  s->in = std::move(pipes->in.write);
  s->out = std::move(pipes->out.read);
  s->err = std::move(pipes->err.read);
  setNonBlocking(s->in.get());
  setNonBlocking(pipes->wake.read.get());
  setNonBlocking(pipes->wake.write.get());
  s->wakeup = std::make_shared<waker>(std::move(pipes->wake));
  s->reaper = std::thread([raw = s.get()] { raw->reap(); });
  return child(std::move(s));
}

child::child(std::unique_ptr<state> s) : s_(std::move(s)) {}
child::child(child&&) noexcept = default;
child& child::operator=(child&&) noexcept = default;
child::~child() = default;

result<> child::write(std::string_view text, const context::ptr& ctx) {
  if (!s_->in) return fail(systemError("write", EPIPE));
  return s_->pumpUntil(
      ctx, [](std::string_view left) { return left.empty(); }, text);
}

void child::closeInput() { s_->in.reset(); }

result<std::string> child::readLine(const context::ptr& ctx) {
  state& s = *s_;
  auto lineEnd = [&s] { return s.outText.find('\n', s.lineAt); };
  auto r =
      s.pumpUntil(ctx, [&](std::string_view) { return lineEnd() != std::string::npos || !s.out; });
  if (!r) return fail(r.error());
  std::size_t end = lineEnd();
  if (end == std::string::npos) {
    if (s.lineAt == s.outText.size()) return fail("end of output");
    end = s.outText.size();  // the last line, which has no line feed
  }
  std::string line = s.outText.substr(s.lineAt, end - s.lineAt);
  s.lineAt = std::min(end + 1, s.outText.size());
  return line;
}

result<> child::waitForOutput(std::string_view text, const context::ptr& ctx) {
  state& s = *s_;
  auto found = [&] { return s.outText.find(text) != std::string::npos; };
  auto r = s.pumpUntil(ctx, [&](std::string_view) { return found() || !s.out; });
  if (!r) return r;
  return found() ? result<>() : fail("end of output");
}

result<int> child::wait(const context::ptr& ctx) {
  state& s = *s_;
  auto r = s.pumpUntil(ctx, [&](std::string_view) { return !s.out && !s.err && s.hasExited(); });
  if (!r) return fail(r.error());
  return s.terminate();  // exited already: only joins the reaper
}

int child::kill() { return s_->terminate(); }

const std::string& child::out() const { return s_->outText; }
const std::string& child::err() const { return s_->errText; }
pid_t child::pid() const { return s_->pid; }

}  // namespace quorvex::process
