// deviceLink: the attached Tolva, found, opened and driven one exchange at a time under serialMu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/json.h"
#include "host/common/mutex.h"
#include "host/common/thread_annotations.h"
#include "host/device/board.h"

namespace quorvex::runtime {

namespace text {
inline constexpr const char* connectOne = "Connect one QUORVEX to continue.";
}  // namespace text

class deviceLink {
 public:
  using findDevices = std::function<result<std::vector<std::string>>()>;
  using openDevice =
      std::function<result<std::unique_ptr<device::runtimeBoard>>(const std::string&)>;

  // port: the serial path to open; empty, the one device that find reports.
  deviceLink(std::string port, findDevices find, openDevice open);

  // Device I/O happens under serialMu only. Callers hold it across the exchanges that belong
  // together: an operation to its end, a relayed request for its proof, a maintenance tick (which
  // only tries it) for its look at the device.
  mutex serialMu;

  bool attached() const REQUIRES(serialMu) { return board_ != nullptr; }
  // Opens the device and checks that it speaks runtime protocol 1; gives its STATUS reply.
  // Detached on any failure. ctx bounds that first exchange.
  result<json::value> attach(const context::ptr& ctx) REQUIRES(serialMu);
  // One exchange, bounded by the board's own reply limit.
  result<json::value> command(const context::ptr& ctx, std::string_view text) REQUIRES(serialMu);
  void drop() REQUIRES(serialMu);

 private:
  const std::string port_;
  const findDevices find_;
  const openDevice open_;
  std::unique_ptr<device::runtimeBoard> board_ GUARDED_BY(serialMu);
};

}  // namespace quorvex::runtime
