#include "host/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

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

// Anything but IPv4 leaves ip and port as the caller set them. The port arrives in network order:
// the bytes 0x22 0x57 become 8791.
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

// Bytes held back for one send: a response's headers and a small body.
constexpr std::size_t heldBytes = 16384;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// A failed lookup is cached too, as an empty address and port 0, so callers can dereference the
// cached value in either case.
void cacheAddress(std::optional<std::pair<std::string, int>>& cached, int fd, bool remote) {
  if (cached) return;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  std::pair<std::string, int> found{"", 0};
  if ((remote ? ::getpeername(fd, a, &len) : ::getsockname(fd, a, &len)) == 0) {
    addressOf(addr, found.first, found.second);
  }
  cached = std::move(found);
}

}  // namespace

connection::connection(int fd, const limits& l) : fd_(fd), limits_(l), requestStart_(clock::now()) {
  readDeadline_ = requestStart_ + limits_.headerRead;
  writeDeadline_ = readDeadline_ + limits_.responseWrite;
}

bool connection::awaitRequest() {
  clock::timePoint deadline =
      firstRequest_ ? requestStart_ + limits_.headerRead : clock::now() + limits_.idle;
  headerWaitReported_ = false;
  if (bufferStart_ == bufferEnd_) {
    // A first request is being read from the connection's start: waiting for its first byte is
    // waiting for its headers. Whether it must wait at all is asked first, so that a request
    // already there is never reported.
    pollfd ready{fd_, POLLIN, 0};
    if (!firstRequest_ || ::poll(&ready, 1, 0) <= 0) {
      if (firstRequest_) reportHeaderWait();
      if (!waitFor(POLLIN, deadline)) return false;
    }
  }
  if (!firstRequest_) requestStart_ = clock::now();
  firstRequest_ = false;
  inHeaders_ = true;
  headerBytes_ = 0;
  atRequestStart_ = true;
  headerBlock_.clear();
  unknownMethod_.clear();
  streaming_ = false;
  readDeadline_ = requestStart_ + limits_.headerRead;
  // A request that fails while its headers are read still gets its error reply written.
  writeDeadline_ = readDeadline_ + limits_.responseWrite;
  return true;
}

void connection::reportHeaderWait() {
  if (std::exchange(headerWaitReported_, true) || !waitingForHeaders_) return;
  waitingForHeaders_();
}

void connection::headersRead() {
  inHeaders_ = false;
  // Counted from the request's start, so time spent on the headers comes out of the body's share.
  readDeadline_ = requestStart_ + limits_.requestRead;
  writeDeadline_ = clock::now() + limits_.responseWrite;
}

bool connection::waitFor(short events, clock::timePoint deadline) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    // Rounded up: with 0.4 ms left, rounding down would give 0 and report a time-out early.
    // Computing it anew in each pass keeps interrupted polls from stretching the wait.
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

clock::timePoint connection::writeBound() const {
  clock::timePoint bound = clock::now() + limits_.responseWrite;
  if (writeDeadline_) bound = std::min(bound, *writeDeadline_);
  return bound;
}

bool connection::is_writable() const { return waitFor(POLLOUT, writeBound()); }

ssize_t connection::receive() {
  if (bufferStart_ == bufferEnd_) {
    bufferStart_ = bufferEnd_ = 0;
  } else if (bufferEnd_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
    bufferEnd_ -= bufferStart_;
    bufferStart_ = 0;
  }
  // Read first and wait only when nothing is there: the request's first bytes have usually
  // been waited for already.
  for (;;) {
    if (clock::now() >= readDeadline_) return -1;
    ssize_t n = ::recv(fd_, buffer_.data() + bufferEnd_, buffer_.size() - bufferEnd_, MSG_DONTWAIT);
    if (n > 0) bufferEnd_ += static_cast<std::size_t>(n);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) return -1;
    if (inHeaders_) reportHeaderWait();
    // The client may be waiting for what is held (an interim "100 Continue") before it sends.
    if (!flush() || !waitFor(POLLIN, readDeadline_)) return -1;
  }
}

// For "PROPFIND /x" this stores PROPFIND, leaves the buffer at the blank and lets read() hand out
// GET first, so the library parses "GET /x". The real method bypasses read()'s accounting, so it
// is added to headerBlock_ and headerBytes_ here.
void connection::standInForUnknownMethod() {
  for (;;) {
    std::string_view pending(buffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
    std::size_t blank = pending.find(' ');
    std::string_view method = pending.substr(0, blank);
    bool whole = blank != std::string_view::npos;
    // Having received nothing yet is no error, but a leading blank is. A partial method such as
    // PRO passes, and the loop receives more.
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
  // Taking the minimum first keeps the unsigned subtraction from wrapping. With 16000 bytes held,
  // 384 more are kept, while 385 are sent along with them. A held write reports success before
  // anything is sent, so a failure shows only at a later send.
  if (!streaming_ && size <= heldBytes - std::min(heldBytes, held_.size())) {
    held_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  ssize_t n = sendHeldAnd(ptr, size);
  return n < 0 ? failedWith(n) : n;
}

bool connection::flush() {
  if (held_.empty()) return true;
  if (sendHeldAnd(nullptr, 0) < 0) {
    failed_ = true;
    return false;
  }
  return true;
}

// A short send may stop anywhere in the two parts. With 300 bytes held and 1000 in ptr, a send of
// 200 erases those and loops; a next one of 600 finishes the held 100 and returns 500, leaving the
// rest to the caller.
ssize_t connection::sendHeldAnd(const char* ptr, std::size_t size) {
  // Never blocking inside send: a blocking send of a large buffer would wait for the client
  // for as long as it likes, past every deadline.
  const clock::timePoint bound = writeBound();
  for (;;) {
    if (clock::now() >= bound) return -1;
    std::array<iovec, 2> parts{iovec{held_.data(), held_.size()},
                               iovec{const_cast<char*>(ptr), size}};
    msghdr msg{};
    msg.msg_iov = held_.empty() ? &parts[1] : parts.data();
    msg.msg_iovlen = held_.empty() ? 1 : 2;
    ssize_t n = ::sendmsg(fd_, &msg, sendFlags | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!wouldBlock(errno) || !waitFor(POLLOUT, bound)) return -1;
      continue;
    }
    auto sent = static_cast<std::size_t>(n);
    if (sent < held_.size()) {
      held_.erase(0, sent);
      continue;
    }
    sent -= held_.size();
    held_.clear();
    // When just the held bytes went out, the loop goes on: returning 0 for a non-empty ptr would
    // look like no progress.
    if (sent > 0 || size == 0) return static_cast<ssize_t>(sent);
  }
}

void connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  cacheAddress(remote_, fd_, true);
  ip = remote_->first;
  port = remote_->second;
}

void connection::get_local_ip_and_port(std::string& ip, int& port) const {
  cacheAddress(local_, fd_, false);
  ip = local_->first;
  port = local_->second;
}

}  // namespace quorvex::http
