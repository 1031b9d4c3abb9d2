#include "dev/emulator/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace quorvex::emulator {

result<std::unique_ptr<ptyServer>> ptyServer::start(tolva& device, std::string link) {
  std::unique_ptr<ptyServer> server(new ptyServer(device, std::move(link)));
  int fds[2];
  // pipe and fcntl rather than pipe2, which macOS lacks.
  if (::pipe(fds) != 0) return fail(systemError("pipe", errno));
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  server->wakeRead = fds[0];
  server->wakeWrite = fds[1];
  {
    std::lock_guard lock(server->mu);
    if (auto opened = server->openPty(); !opened) return fail(opened.error());
  }
  server->worker = std::jthread([s = server.get()](std::stop_token stop) { s->serve(stop); });
  return server;
}

ptyServer::~ptyServer() {
  worker.request_stop();
  wake();
  if (worker.joinable()) worker.join();
  std::lock_guard lock(mu);
  closePty();
  ::close(wakeRead);
  ::close(wakeWrite);
}

result<> ptyServer::openPty() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return fail(systemError("posix_openpt", errno));
  const char* name = nullptr;
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || (name = ptsname(fd)) == nullptr) {
    int saved = errno;
    ::close(fd);
    return fail(systemError("pseudo-terminal", saved));
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The emulator holds a slave descriptor of its own, set to raw once so that the host's raw
  // settings change nothing. Holding it keeps the master from hanging up between the host's
  // sessions, and lets the emulator end the host's exclusive mode when the host closes: on a
  // pseudo-terminal TIOCEXCL outlives the close (the slave stays allocated while the master is
  // open), where on a USB serial port it ends with it.
  int held = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0) {
    int saved = errno;
    ::close(fd);
    return fail(systemError(name, saved));
  }
  termios t{};
  tcgetattr(held, &t);
  cfmakeraw(&t);
  tcsetattr(held, TCSANOW, &t);
  // Without a watch the host's exclusive mode lasts until the next replug.
  auto watching = closeWatch::watch(name);
  closes = watching ? std::move(*watching) : nullptr;
  slave = held;
  master = fd;
  slavePath = name;
  if (!link.empty()) {
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(slavePath, link, ignored);
  }
  return {};
}

void ptyServer::closePty() {
  closes.reset();  // before the emulator's own close, which it must not see
  if (slave >= 0) ::close(slave);
  if (master >= 0) ::close(master);
  slave = -1;
  master = -1;
  outgoing.clear();
  if (!link.empty()) {
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
  }
}

std::string ptyServer::path() const {
  std::lock_guard lock(mu);
  return slavePath;
}

bool ptyServer::unplugged() const {
  std::lock_guard lock(mu);
  return master < 0;
}

void ptyServer::send(std::string line) { enqueue({piece{std::move(line) + "\n", {}}}); }

void ptyServer::unplug() {
  {
    std::lock_guard lock(mu);
    closePty();
  }
  wake();
}

result<std::string> ptyServer::replug() {
  std::string opened;
  {
    std::lock_guard lock(mu);
    closePty();
    if (auto r = openPty(); !r) return fail(r.error());
    opened = slavePath;
  }
  wake();
  return opened;
}

void ptyServer::wake() {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(wakeWrite, &byte, 1);
}

void ptyServer::enqueue(std::vector<piece> pieces) {
  {
    std::lock_guard lock(mu);
    if (master < 0 || pieces.empty()) return;
    if (outgoing.empty()) nextWrite = clock::now() + pieces.front().delay;
    for (auto& p : pieces) outgoing.push_back(std::move(p));
  }
  wake();
}

}  // namespace quorvex::emulator
