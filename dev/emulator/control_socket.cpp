/*
 * Serves a line protocol over a Unix stream socket. listen binds the path and gives the descriptor
 * to a detached accept thread, which starts a detached thread for each client; that thread cuts
 * its input at line feeds and sends one reply line per request. Several connections can call the
 * handler and onQuit at the same time, so whatever these share must be thread-safe.
 */
#include "dev/emulator/control_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvex::emulator {

namespace {

void serveConnection(int client, const controlSocket::handler& answer,
                     const std::function<void()>& onQuit) {
  std::string inbox;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(client, chunk, sizeof chunk)) > 0) {
    inbox.append(chunk, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: after "a\nb", a is answered and b stays in
    // inbox until its line feed arrives.
    for (auto end = inbox.find('\n'); end != std::string::npos; end = inbox.find('\n')) {
      bool quit = false;
      std::string reply = answer(std::string_view(inbox).substr(0, end), quit) + "\n";
      inbox.erase(0, end + 1);
      if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      // Runs after the send, so the client has its reply on the way even if onQuit ends the
      // process.
      if (quit) onQuit();
    }
  }
  ::close(client);
}

}  // namespace

result<std::unique_ptr<controlSocket>> controlSocket::listen(std::string path, handler answer,
                                                             std::function<void()> onQuit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Using >= leaves room for the terminating NUL, which the memcpy below copies too.
  if (path.size() >= sizeof address.sun_path) return fail("control socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemError("control socket", errno));
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    // close can overwrite errno, so the cause is kept first.
    int saved = errno;
    ::close(fd);
    return fail(systemError(path, saved));
  }
  // Connections live as long as the process; the emulator ends with _Exit, not by joining.
  std::thread([fd, answer, onQuit] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serveConnection, client, answer, onQuit).detach();
    }
  }).detach();
  return std::unique_ptr<controlSocket>(new controlSocket(std::move(path), fd));
}

controlSocket::~controlSocket() {
  ::shutdown(fd, SHUT_RDWR);
  ::unlink(path.c_str());
}

}  // namespace quorvex::emulator
