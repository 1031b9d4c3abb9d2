#include "tests/e2e/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvex::e2e {
namespace {

void pipeOrThrow(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

child::child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int inPipe[2], outPipe[2], errPipe[2];
  pipeOrThrow(inPipe);
  pipeOrThrow(outPipe);
  pipeOrThrow(errPipe);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  in = inPipe[1];
  outFd = outPipe[0];
  errFd = errPipe[0];
  if (rc != 0) throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + strerror(rc));
}

child::~child() {
  if (status == -1 && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (int fd : {in, outFd, errFd}) {
    if (fd >= 0) ::close(fd);
  }
}

void child::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void child::closeInput() {
  if (in >= 0) ::close(in);
  in = -1;
}

// Moves whatever arrives within the time-out from the pipes into the texts; false at the end
// of both streams.
bool child::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int nfds = 0;
  for (auto& f : fds) {
    if (f.fd >= 0) ++nfds;
  }
  if (nfds == 0) return false;
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  std::string* texts[2] = {&outText, &errText};
  int* owners[2] = {&outFd, &errFd};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      texts[i]->append(buf, static_cast<std::size_t>(n));
    } else {
      ::close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

std::optional<std::string> child::readLine(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t lf = outText.find('\n', lineAt);
    if (lf != std::string::npos) {
      std::string line = outText.substr(lineAt, lf - lineAt);
      lineAt = lf + 1;
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms || !pump(left)) return std::nullopt;
  }
}

bool child::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (outText.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms || !pump(left)) return false;
  }
  return true;
}

int child::wait(std::chrono::milliseconds timeout) {
  if (status != -1) return status;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pump(left);
  }
  int raw = 0;
  if (outFd >= 0 || errFd >= 0) kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status;
}

std::string programPath(const std::string& name) { return std::string(QUORVEX_BIN_DIR) + "/" + name; }

}  // namespace quorvex::e2e
