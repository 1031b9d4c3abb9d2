// Attaching the device: discovery, identification, the runtime STATUS fields and the list.
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

constexpr const char* lockedAtConnect = "Check the original TF card, then restart the Tolva.";
constexpr const char* nothingStored =
    "Drop a signed .quorvex file onto the QUORVEX disk, or import it here.";

}  // namespace

result<> runtimeConsole::connect() {
  std::lock_guard lock(link_.serialMu);
  return connectLocked();
}

result<> runtimeConsole::connectLocked() {
  link_.drop();
  bool wasConnected = false;
  {
    std::lock_guard lock(mu);
    wasConnected = state_.connected;
    state_.connected = false;
  }
  // A connected device's connection ends here; while the device is away, an attempt that finds
  // no answering device leaves the message that says why (a lost device's, say).
  if (wasConnected) invalidate(text::scanToAuthorize);

  auto reply = link_.attach(stopped_);
  if (!reply) return fail(reply.error());
  device::deviceStatus st = device::readStatus(*reply);
  invalidate(text::scanToAuthorize);
  {
    std::lock_guard lock(mu);
    applyConnectStatus(st);
  }
  if (st.storage_locked) return fail(lockedAtConnect);

  auto key = link_.command(stopped_, device::cmd::deviceKey);
  if (!key) return fail(key.error());
  {
    std::lock_guard lock(mu);
    publicKey_ = key->text("public_key");
  }
  if (auto r = readPackages(); !r) return r;
  {
    std::lock_guard lock(mu);
    if (state_.profiles.empty()) state_.message = nothingStored;
  }
  return observeDevice(*reply);
}

void runtimeConsole::applyConnectStatus(const device::deviceStatus& st) {
  state_.device_id = st.device_id;
  state_.connected = true;
  state_.error.clear();
  state_.storage_locked = st.storage_locked;
  state_.can_remove = st.package_remove;
  state_.usb_drop = st.usb_drop;
  hasHostNotice_ = st.host_notice;
  observed_.setGeneration(st.package_generation.value_or(0));
  if (st.connection_id != connectionID_) autoPaused_ = false;
  connectionID_ = st.connection_id;
  state_.automatic = st.runtime_auto;
  if (!st.preferred_package.empty()) {
    state_.selected_id = st.preferred_package;
    // When the list is not read yet, its reading decides installed.
    if (const configuration* c = state_.selected()) selectLocked(*c);
  }
}

}  // namespace quorvex::runtime
