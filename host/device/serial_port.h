// The byte stream under a Board: a serial port, or a scripted fake in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/clock.h"
#include "host/common/error.h"

namespace quorvex::device {

// A read returns after at most this long (scaled), so a waiting caller re-tests its deadline
// at least five times a second.
inline constexpr clock::duration portReadTimeout = std::chrono::milliseconds(200);

class serialPort {
 public:
  virtual ~serialPort() = default;
  // Writes all bytes; errors come back as the system gives them.
  virtual result<> write(std::string_view bytes) = 0;
  // Returns what arrived within the port's read time-out: possibly zero bytes. A port whose
  // other end has gone fails rather than returning zero bytes forever.
  virtual result<std::size_t> read(char* into, std::size_t capacity) = 0;
  // Idempotent; later reads and writes fail.
  virtual void close() = 0;
};

// Opens a callout device for exclusive use: raw 8N1 at 115200 baud, no flow control, a 200 ms
// read time-out, input flushed, DTR then RTS asserted. A second opener of the same path, in
// this process or another, fails at once while this port is open.
result<std::unique_ptr<serialPort>> openSerial(const std::string& path);

}  // namespace quorvex::device
