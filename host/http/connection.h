// One accepted connection: the socket stream the library parses from, with our deadlines.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/common/clock.h"
#include "host/http/httplib_checked.h"
#include "host/http/limits.h"

namespace quorvex::http {

// cpp-httplib bounds each single receive and send, but not the total time to read headers or
// a request, nor the total time to write a response. Parsing runs over this stream instead of
// the library's own, so every read and write waits only until the deadline of the current
// phase, and the header bytes are counted.
class connection : public httplib::Stream {
 public:
  connection(int fd, const limits& l);

  int fd() const { return fd_; }

  // Waits until the next request's first byte is here; false when the idle time passed or the
  // connection ended. The first request must arrive within the header time instead.
  bool awaitRequest();
  // The headers are in: the rest of the request and the response get their deadlines.
  void headersRead();
  // Called once a request when reading its headers has to wait for more bytes (for the first
  // request, also for its first byte): the server may then cut the connection to make room.
  void whenWaitingForHeaders(std::function<void()> fn) { waitingForHeaders_ = std::move(fn); }
  // A streamed response has no total write deadline; each write keeps its own bound, and each
  // is sent at once.
  void streaming() {
    writeDeadline_.reset();
    streaming_ = true;
  }
  // Sends what writes left waiting; false when it cannot be sent in time.
  bool flush();
  // The connection ends after the current response (an unread body, shutdown).
  void closeAfterResponse() { closeAfter_ = true; }
  bool closingAfterResponse() const { return closeAfter_; }
  // A read or write failed or ran out of time: the library may still have answered (400 for
  // headers cut short), but the connection is no longer in step and must end.
  bool failed() const { return failed_; }
  // The current request's line and headers, byte for byte as the client sent them.
  std::string_view headerBlock() const { return headerBlock_; }
  // The current request's method when the library does not know it, else empty. The library
  // would answer such a method with its own 400 before any handler runs, so it is handed "GET"
  // in its place, and the listener gives the handler the method as sent.
  const std::string& unknownMethod() const { return unknownMethod_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Waits for the socket to become ready for events until the deadline; false on time-out.
  bool waitFor(short events, clock::timePoint deadline) const;
  // The bound of the next write: its own limit, within the response's total when there is one.
  clock::timePoint writeBound() const;
  // Sends the held bytes, then up to size bytes of ptr, in one call where the socket takes them;
  // waits for room only when it has none. The count of ptr's bytes sent, or -1.
  ssize_t sendHeldAnd(const char* ptr, std::size_t size);
  ssize_t failedWith(ssize_t n) const;
  // Receives more bytes behind those buffered: their count, 0 at the end of the stream, or -1
  // when the read deadline passed or the socket failed.
  ssize_t receive();
  void standInForUnknownMethod();
  void reportHeaderWait();

  const int fd_;
  const limits limits_;
  bool firstRequest_ = true;
  clock::timePoint requestStart_;
  clock::timePoint readDeadline_;
  std::optional<clock::timePoint> writeDeadline_;
  bool inHeaders_ = true;
  bool headerWaitReported_ = false;
  std::function<void()> waitingForHeaders_;
  std::size_t headerBytes_ = 0;
  bool closeAfter_ = false;
  mutable bool failed_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t bufferStart_ = 0;
  std::size_t bufferEnd_ = 0;
  bool atRequestStart_ = false;
  std::string headerBlock_;
  std::string unknownMethod_;
  std::string_view standIn_;  // the rest of the stand-in method still to hand out
  // A response's headers and a small body go out in one send: the library writes them apart,
  // and each send is a system call and, on a connection without delay, a packet of its own.
  std::string held_;
  bool streaming_ = false;
  // The addresses, looked up once: the library asks for them at every request.
  mutable std::optional<std::pair<std::string, int>> remote_;
  mutable std::optional<std::pair<std::string, int>> local_;
};

}  // namespace quorvex::http
