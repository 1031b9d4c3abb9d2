#include "host/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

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

// The methods that the library's request-line parser accepts.
bool knownToTheLibrary(std::string_view method) {
  for (std::string_view known :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
    if (method == known) return true;
  }
  return false;
}

// An HTTP token, the form of a method.
bool isToken(std::string_view s) {
  auto tokenChar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar);
}

// Longer methods are left to the library's 400.
constexpr std::size_t longestMethod = 64;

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
  atRequestStart_ = true;
  headerBlock_.clear();
  unknownMethod_.clear();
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
  return !standIn_.empty() || bufferStart_ != bufferEnd_ || waitFor(POLLIN, readDeadline_);
}

bool connection::is_writable() const {
  clock::timePoint bound = clock::now() + limits_.responseWrite;
  if (writeDeadline_) bound = std::min(bound, *writeDeadline_);
  return waitFor(POLLOUT, bound);
}

ssize_t connection::receive() {
  if (bufferStart_ == bufferEnd_) {
    bufferStart_ = bufferEnd_ = 0;
  } else if (bufferEnd_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
    bufferEnd_ -= bufferStart_;
    bufferStart_ = 0;
  }
  ssize_t n;
  do {
    if (!waitFor(POLLIN, readDeadline_)) return -1;
    n = ::recv(fd_, buffer_.data() + bufferEnd_, buffer_.size() - bufferEnd_, MSG_DONTWAIT);
  } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
  if (n > 0) bufferEnd_ += static_cast<std::size_t>(n);
  return n;
}

void connection::standInForUnknownMethod() {
  for (;;) {
    std::string_view pending(buffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
    std::size_t blank = pending.find(' ');
    std::string_view method = pending.substr(0, blank);
    bool whole = blank != std::string_view::npos;
    if (!(method.empty() && !whole) && !isToken(method)) return;  // the library's 400
    if (!whole) {
      // A failed receive is met again by the read that follows.
      if (pending.size() >= longestMethod || receive() <= 0) return;
      continue;
    }
    if (knownToTheLibrary(method)) return;
    unknownMethod_ = method;
    headerBlock_.append(method);
    headerBytes_ += method.size();
    bufferStart_ += method.size();
    standIn_ = "GET";
    return;
  }
}

ssize_t connection::read(char* ptr, size_t size) {
  if (std::exchange(atRequestStart_, false)) standInForUnknownMethod();
  if (!standIn_.empty()) {
    std::size_t n = std::min(size, standIn_.size());
    std::memcpy(ptr, standIn_.data(), n);
    standIn_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  if (bufferStart_ == bufferEnd_) {
    if (ssize_t got = receive(); got <= 0) return failedWith(got);
  }
  std::size_t n = std::min(size, bufferEnd_ - bufferStart_);
  if (inHeaders_) {
    headerBytes_ += n;
    if (headerBytes_ > limits_.headerBytes) return failedWith(-1);
    headerBlock_.append(buffer_.data() + bufferStart_, n);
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
