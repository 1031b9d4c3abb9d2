// Notices when another process closes a file: how the emulator learns that the host let go.
#pragma once

#include <memory>
#include <string>

#include "host/common/error.h"

namespace quorvex::emulator {

class closeWatch {
 public:
  static result<std::unique_ptr<closeWatch>> watch(const std::string& path);
  ~closeWatch();

  // A descriptor that polls readable when closes were seen; -1 where closes cannot be seen.
  int fd() const { return descriptor; }
  // Drains what was seen; true when the file was closed since the last call.
  bool takeCloses();

 private:
  explicit closeWatch(int descriptor) : descriptor(descriptor) {}
  int descriptor;
};

}  // namespace quorvex::emulator
