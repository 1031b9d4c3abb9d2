// Watching the device: its storage lock, its session, its list and files copied onto its disk.
#include "host/runtime/runtime_console.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

constexpr std::string_view awaitingImport = "awaiting_confirmation";
constexpr std::string_view awaitingImportStatus = "awaiting_import_confirmation";
}  // namespace

result<> runtimeConsole::observeDevice(const json::value& reply) {
  device::deviceStatus st = device::readStatus(reply);
  bool listChanged = false;
  bool outcomeAfterList = false;
  {
    std::lock_guard lock(mu);
    listChanged = observed_.listChanged(st);
    bool importChanged = observed_.importChanged(st);
    state_.storage_locked = st.storage_locked;
    if (st.storage_locked) {
      endConnectionLocked(text::notActive);
    } else if (state_.active &&
               !(st.runtime_active && st.runtime_session == session_.sessionCode())) {
      endConnectionLocked(text::notActive);
    }
    if (st.usb_import_state == awaitingImport && st.status == awaitingImportStatus) {
      std::string check = "Check " + st.usb_import_name + " on your Tolva. Press BOOT to save.";
      endConnectionLocked(check);
      state_.phase = phase::deviceImport;
      state_.authorization_url.clear();
      state_.error.clear();
      state_.message = check;
    } else if (listChanged) {
      outcomeAfterList = true;
    } else if (importChanged) {
      applyImportOutcome(state_, st);
    }
  }
  if (listChanged) {
    if (auto r = readPackages(); !r) return r;
  }
  std::lock_guard lock(mu);
  // With a new list, the outcome is shown only once the list is read, so that no one sees
  // "saved" beside a list without the configuration.
  if (outcomeAfterList) applyImportOutcome(state_, st);
  if (listChanged && st.usb_import_state == "saved") selectImportedLocked(st.usb_import_id);
  observed_.record(st);
  return {};
}

void runtimeConsole::selectImportedLocked(const std::string& id) {
  autoPaused_ = false;
  autoRetryAt_.reset();
  for (const configuration& c : state_.profiles) {
    if (c.ID != id) continue;
    selectLocked(c);
    break;
  }
}

result<> runtimeConsole::checkPendingDevice(const configuration& pending) {
  auto reply = link_.command(stopped_, device::cmd::status);
  if (!reply) return fail(reply.error());
  device::deviceStatus st = device::readStatus(*reply);
  if (st.storage_locked) return fail("device storage locked");
  if (const json::value* p = reply->find("runtime_package");
      p != nullptr && !(p->isString() && *p->asString() == pending.ID)) {
    server::apiFailure moved;
    moved.Code = "USB_SESSION";
    moved.Status = 0;
    moved.Retryable = false;
    return fail(server::failureError(moved));
  }
  bool changed = false;
  {
    std::lock_guard lock(mu);
    changed = observed_.listChanged(st);
  }
  if (!changed) return {};
  if (auto r = observeDevice(*reply); !r) return r;
  return fail("device configuration changed");
}

}  // namespace quorvex::runtime
