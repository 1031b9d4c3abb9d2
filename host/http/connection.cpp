#include "host/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quorvex::http {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;  // macOS: the library's server ignores SIGPIPE for the process
#endif

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  if (addr.ss_family != AF_INET) return;
  const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) ip = text;
  port = ntohs(in.sin_port);
}

}  // namespace

connection::connection(int fd, const limits& l) : fd_(fd), limits_(l), requestStart_(clock::now()) {
  readDeadline_ = requestStart_ + limits_.headerRead;
  writeDeadline_ = readDeadline_ + limits_.responseWrite;
}

bool connection::awaitRequest() {
  clock::timePoint deadline =
      firstRequest_ ? requestStart_ + limits_.headerRead : clock::now() + limits_.idle;
  if (bufferStart_ == bufferEnd_ && !waitFor(POLLIN, deadline)) return false;
  if (!firstRequest_) requestStart_ = clock::now();
  firstRequest_ = false;
  inHeaders_ = true;
  headerBytes_ = 0;
  readDeadline_ = requestStart_ + limits_.headerRead;
  // A request that fails while its headers are read still gets its error reply written.
  writeDeadline_ = readDeadline_ + limits_.responseWrite;
  return true;
}

void connection::headersRead() {
  inHeaders_ = false;
  readDeadline_ = requestStart_ + limits_.requestRead;
  writeDeadline_ = clock::now() + limits_.responseWrite;
}

bool connection::waitFor(short events, clock::timePoint deadline) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return false;
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0) return true;  // ready, or hung up: the next read or write tells which
    if (n < 0 && errno != EINTR) return false;
  }
}

ssize_t connection::failedWith(ssize_t n) const {
  failed_ = true;
  return n;
}

bool connection::is_readable() const {
  return bufferStart_ != bufferEnd_ || waitFor(POLLIN, readDeadline_);
}

bool connection::is_writable() const {
  clock::timePoint bound = clock::now() + limits_.responseWrite;
  if (writeDeadline_) bound = std::min(bound, *writeDeadline_);
  return waitFor(POLLOUT, bound);
}

ssize_t connection::read(char* ptr, size_t size) {
  if (bufferStart_ == bufferEnd_) {
    ssize_t n;
    do {
      if (!waitFor(POLLIN, readDeadline_)) return failedWith(-1);
      n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    if (n <= 0) return failedWith(n);
    bufferStart_ = 0;
    bufferEnd_ = static_cast<std::size_t>(n);
  }
  std::size_t n = std::min(size, bufferEnd_ - bufferStart_);
  if (inHeaders_) {
    headerBytes_ += n;
    if (headerBytes_ > limits_.headerBytes) return failedWith(-1);
  }
  std::memcpy(ptr, buffer_.data() + bufferStart_, n);
  bufferStart_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t connection::write(const char* ptr, size_t size) {
  // Never blocking inside send: a blocking send of a large buffer would wait for the client
  // for as long as it likes, past every deadline.
  for (;;) {
    if (!is_writable()) return failedWith(-1);
    ssize_t n = ::send(fd_, ptr, size, sendFlags | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return failedWith(n);
  }
}

void connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, ip, port);
}

void connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, ip, port);
}

}  // namespace quorvex::http
