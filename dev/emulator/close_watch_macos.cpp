// macOS: no close notification for device nodes; the host's exclusive mode then lasts until the
// pseudo-terminal is replugged.
#include "dev/emulator/close_watch.h"

namespace quorvex::emulator {

result<std::unique_ptr<closeWatch>> closeWatch::watch(const std::string&) {
  return std::unique_ptr<closeWatch>(new closeWatch(-1));
}

closeWatch::~closeWatch() = default;

bool closeWatch::takeCloses() { return false; }

}  // namespace quorvex::emulator
