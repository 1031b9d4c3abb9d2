// Watching the device: its storage lock, its session, its list and files copied onto its disk.
#include "host/runtime/device_watch.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

// Brings the console's state in line with a status reply from the device. The reply is compared
// with the last one recorded, a session the device no longer confirms is ended, a changed list is
// read again, and only then is an import's outcome shown and the reply recorded.
// checkPendingDevice uses the same comparison to give up on a configuration when the device has
// changed under it. mu guards each step on the state but is released while the device is read.
constexpr std::string_view awaitingImport = "awaiting_confirmation";
constexpr std::string_view awaitingImportStatus = "awaiting_import_confirmation";
}  // namespace

result<> deviceWatch::observeDevice(deviceLink& link, const json::value& reply) {
  device::deviceStatus st = device::readStatus(reply);
  bool listChanged = false;
  bool outcomeAfterList = false;
  {
    std::lock_guard lock(c_.mu);
    listChanged = c_.observed_.listChanged(st);
    bool importChanged = c_.observed_.importChanged(st);
    c_.state_.storage_locked = st.storage_locked;
    if (st.storage_locked) {
      // A locked card ends the connection whatever the session says. Otherwise an active one ends
      // when the device reports no session or another's code, such as "B" where the console holds
      // "A".
      c_.endConnectionLocked(text::notActive);
    } else if (c_.state_.active &&
               !(st.runtime_active && st.runtime_session == c_.session_.sessionCode())) {
      c_.endConnectionLocked(text::notActive);
    }
    if (st.usb_import_state == awaitingImport && st.status == awaitingImportStatus) {
      std::string check = "Check " + st.usb_import_name + " on your Tolva. Press BOOT to save.";
      // Ended first, so that the phase and message set below stand over what the end leaves
      // behind.
      c_.endConnectionLocked(check);
      c_.state_.phase = phase::deviceImport;
      c_.state_.authorization_url.clear();
      c_.state_.error.clear();
      c_.state_.message = check;
    } else if (listChanged) {
      outcomeAfterList = true;
    } else if (importChanged) {
      applyImportOutcome(c_.state_, st);
    }
  }
  if (listChanged) {
    // A failed read returns before record, so the next status is still compared with the older one
    // and the list is tried again.
    if (auto r = readPackages(link); !r) return r;
  }
  std::lock_guard lock(c_.mu);
  // With a new list, the outcome is shown only once the list is read, so that no one sees
  // "saved" beside a list without the configuration.
  if (outcomeAfterList) applyImportOutcome(c_.state_, st);
  if (listChanged && st.usb_import_state == "saved") selectImportedLocked(st.usb_import_id);
  c_.observed_.record(st);
  return {};
}

// The caller holds mu. An id missing from the list leaves the selection alone, though automatic_
// has been restarted by then.
void deviceWatch::selectImportedLocked(const std::string& id) {
  c_.automatic_.restart();
  for (const configuration& c : c_.state_.profiles) {
    if (c.ID != id) continue;
    c_.selectLocked(c);
    break;
  }
}

result<> deviceWatch::checkPendingDevice(deviceLink& link, const configuration& pending) {
  auto reply = link.command(c_.stopped_, device::cmd::status);
  if (!reply) return fail(reply.error());
  device::deviceStatus st = device::readStatus(*reply);
  if (st.storage_locked) return fail("device storage locked");
  // An absent runtime_package is accepted; one that is not a string, or names another
  // configuration, is refused.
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
    std::lock_guard lock(c_.mu);
    changed = c_.observed_.listChanged(st);
  }
  if (!changed) return {};
  if (auto r = observeDevice(link, *reply); !r) return r;
  // Fails even though the observation succeeded: the state is now current, but the caller's
  // pending choice was made from the old list.
  return fail("device configuration changed");
}

}  // namespace quorvex::runtime
