// A unix-socket listener that serves the control protocol, one thread per connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::emulator {

class controlSocket {
 public:
  // Answers one control line; sets quit when the emulator should end.
  using handler = std::function<std::string(std::string_view line, bool& quit)>;

  // Listens on path (an old socket file there is replaced); onQuit runs after a `quit` line.
  static result<std::unique_ptr<controlSocket>> listen(std::string path, handler answer,
                                                       std::function<void()> onQuit);
  ~controlSocket();  // stops listening and removes the socket file

 private:
  controlSocket(std::string path, int fd) : path(std::move(path)), fd(fd) {}
  std::string path;
  int fd;
};

}  // namespace quorvex::emulator
