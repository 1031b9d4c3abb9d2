#include "dev/service/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorvex::service {
namespace {

// Calls fn(fd, clientPort) for each open TCP connection whose local end is servicePort.
template <class Fn>
void eachConnection(int servicePort, Fn fn) {
  std::error_code ec;
  // /dev/fd lists this process's descriptors on Linux and macOS alike.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != servicePort) {
      continue;
    }
    // The listening socket has no peer.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    fn(fd, int(ntohs(peer.sin_port)));
  }
}

}  // namespace

void dropConnection(int servicePort, int clientPort) {
  eachConnection(servicePort, [clientPort](int fd, int peerPort) {
    if (peerPort == clientPort) ::shutdown(fd, SHUT_RDWR);
  });
}

void dropConnections(int servicePort) {
  eachConnection(servicePort, [](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
}

}  // namespace quorvex::service
