// Attaching the device: discovery, identification, the runtime STATUS fields and the list.
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"

namespace quorvex::runtime {
namespace {

constexpr const char* lockedAtConnect = "Check the original TF card, then restart the Tolva.";
constexpr const char* nothingStored =
    "Drop a signed .quorvex file onto the QUORVEX disk, or import it here.";

}  // namespace

result<> deviceWatch::connect() {
  std::lock_guard lock(c_.link_.serialMu);
  return attach();
}

result<> deviceWatch::attach() {
  c_.link_.drop();
  bool wasConnected = false;
  {
    std::lock_guard lock(c_.mu);
    wasConnected = c_.state_.connected;
    c_.state_.connected = false;
  }
  // A connected device's connection ends here; while the device is away, an attempt that finds
  // no answering device leaves the message that says why (a lost device's, say).
  if (wasConnected) c_.ending().invalidate(text::scanToAuthorize);

  auto reply = c_.link_.attach(c_.stopped_);
  if (!reply) return fail(reply.error());
  device::deviceStatus st = device::readStatus(*reply);
  c_.ending().invalidate(text::scanToAuthorize);
  {
    std::lock_guard lock(c_.mu);
    applyConnectStatus(st);
  }
  if (st.storage_locked) return fail(lockedAtConnect);

  auto key = c_.link_.command(c_.stopped_, device::cmd::deviceKey);
  if (!key) return fail(key.error());
  {
    std::lock_guard lock(c_.mu);
    c_.publicKey_ = key->text("public_key");
  }
  if (auto r = readPackages(c_.link_); !r) return r;
  {
    std::lock_guard lock(c_.mu);
    if (c_.state_.profiles.empty()) c_.state_.message = nothingStored;
  }
  return observeDevice(c_.link_, *reply);
}

json::value deviceWatch::identity() {
  std::lock_guard lock(c_.mu);
  return json::object{{"device_id", c_.state_.device_id}, {"public_key", c_.publicKey_}};
}

void deviceWatch::applyConnectStatus(const device::deviceStatus& st) {
  c_.state_.device_id = st.device_id;
  c_.state_.connected = true;
  c_.state_.error.clear();
  c_.state_.storage_locked = st.storage_locked;
  c_.state_.can_remove = st.package_remove;
  c_.state_.usb_drop = st.usb_drop;
  c_.hasHostNotice_ = st.host_notice;
  c_.observed_.setGeneration(st.package_generation.value_or(0));
  if (st.connection_id != c_.connectionID_) c_.automatic_.resume();
  c_.connectionID_ = st.connection_id;
  c_.state_.automatic = st.runtime_auto;
  if (!st.preferred_package.empty()) {
    c_.state_.selected_id = st.preferred_package;
    // When the list is not read yet, its reading decides installed.
    if (const configuration* c = c_.state_.selected()) c_.selectLocked(*c);
  }
}

}  // namespace quorvex::runtime
