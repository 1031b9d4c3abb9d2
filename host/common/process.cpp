// POSIX process runner, the same on macOS and Linux: posix_spawn, three pipes and one poll loop.
#include "host/common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace quorvex::process {
namespace {

class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  descriptor& operator=(descriptor&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~descriptor() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct pipeEnds {
  descriptor read, write;
};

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

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string trimmed(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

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
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // macOS: also close descriptors that lack the flag
#endif
    posix_spawnattr_setflags(&attr, flags);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Moves input into the child and both outputs out of it until all pipes are done.
result<> exchange(descriptor& in, const std::string& input, descriptor& out, descriptor& err,
                  outcome& result) {
  std::size_t written = 0;
  if (in.get() >= 0) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  char buf[65536];
  while (in.get() >= 0 || out.get() >= 0 || err.get() >= 0) {
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("poll", errno));
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      descriptor& d = k == 0 ? out : err;
      ssize_t n = ::read(d.get(), buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        d.close();  // end of output, or a broken pipe that will not mend
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Done, or the program closed its input early (EPIPE): it gets no more.
      if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.close();
    }
  }
  return {};
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace

result<std::string> lookPath(std::string_view name) {
  if (name.empty()) return fail("exec: no command");
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? "./" : std::string(dir) + "/";
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

result<outcome> run(const std::vector<std::string>& argv, const runOptions& options) {
  if (argv.empty()) return fail("exec: no command");
  auto program = lookPath(argv[0]);
  if (!program) return fail(program.error());
  auto out = makePipe(), err = makePipe();
  if (!out) return fail(out.error());
  if (!err) return fail(err.error());
  pipeEnds in;
  if (!options.input.empty()) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    in = std::move(*p);
  }

  spawnSetup setup;
  if (in.read.get() >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
  setup.hygiene();

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) return fail(systemError("start " + argv[0], rc));

  // Our copies of the child's ends go, so that end of output shows once the child has exited.
  in.read.close();
  out->write.close();
  err->write.close();
  outcome result;
  auto exchanged = [&] {
    sigpipeBlocked guard;
    return exchange(in.write, options.input, out->read, err->read, result);
  }();
  in.write.close();
  out->read.close();
  err->read.close();
  result.exitStatus = waitFor(pid);
  if (!exchanged) return fail(exchanged.error().wrap(argv[0]));
  return result;
}

result<std::string> output(const std::vector<std::string>& argv, const runOptions& options) {
  auto r = run(argv, options);
  if (!r) return fail(r.error());
  if (r->exitStatus != 0) {
    std::string text = argv[0] + " exited with status " + std::to_string(r->exitStatus);
    if (std::string detail = trimmed(r->err); !detail.empty()) text += ": " + detail;
    return fail(text);
  }
  return std::move(r->out);
}

}  // namespace quorvex::process
