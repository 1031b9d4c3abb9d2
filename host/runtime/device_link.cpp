// The attached device link: found, identified, one exchange at a time, and let go.
#include "host/runtime/device_link.h"

#include <utility>

#include "host/device/commands.h"

namespace quorvex::runtime {
namespace {

constexpr const char* oldFirmware = "Update the Tolva to firmware v0.6.0 or newer.";

}  // namespace

deviceLink::deviceLink(std::string port, findDevices find, openDevice open)
    : port_(std::move(port)), find_(std::move(find)), open_(std::move(open)) {}

result<json::value> deviceLink::attach(const context::ptr& ctx) {
  std::string path = port_;
  if (path.empty()) {
    auto found = find_();
    if (!found || found->size() != 1) return fail(text::connectOne);
    path = found->front();
  }
  auto opened = open_(path);
  if (!opened) return fail(opened.error());
  board_ = std::move(*opened);

  auto reply = command(ctx, device::cmd::status);
  if (!reply) {
    drop();
    return fail(reply.error());
  }
  // Only the number 1: a text "1" is a device of another protocol.
  const json::value* protocol = reply->find("runtime_protocol");
  if (protocol == nullptr || !protocol->isNumber() || protocol->asNumber()->value != 1) {
    drop();
    return fail(oldFirmware);
  }
  return reply;
}

result<json::value> deviceLink::command(const context::ptr& ctx, std::string_view text) {
  if (!board_) return fail("device disconnected");
  return board_->command(ctx, text);
}

// A real Board closes its serial port as it goes.
void deviceLink::drop() { board_.reset(); }

}  // namespace quorvex::runtime
