// The byte stream under a Board: a serial port, or a scripted fake in tests.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::device {

class serialPort {
 public:
  virtual ~serialPort() = default;
  virtual result<> write(std::string_view bytes) = 0;
  // Returns what arrived within the port's read time-out: possibly zero bytes.
  virtual result<std::size_t> read(char* into, std::size_t capacity) = 0;
  virtual void close() = 0;
};

// Opens a callout device for exclusive use: raw 8N1 at 115200 baud, no flow control, a 200 ms
// read time-out, input flushed, DTR then RTS asserted.
result<std::unique_ptr<serialPort>> openSerial(const std::string& path);

}  // namespace quorvex::device
