// Watching the device: its storage lock, its session, its list and files copied onto its disk.
#include <array>

#include "host/runtime/runtime_console.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

constexpr std::string_view awaitingImport = "awaiting_confirmation";
constexpr std::string_view awaitingImportStatus = "awaiting_import_confirmation";
constexpr const char* notConfirmed = "Import was not confirmed. Copy the file again to retry.";
constexpr const char* couldNotSave = "Could not save the configuration. Check the TF card.";

// The error that a final state of a copied file shows; the states that show a message or
// nothing are handled by the caller.
struct importOutcome {
  std::string_view state;
  const char* error;
};
constexpr std::array importErrors = {
    importOutcome{"expired", notConfirmed},
    importOutcome{"cancelled", notConfirmed},
    importOutcome{"file_changed",
                  "The file changed before confirmation. Copy it again and press BOOT."},
    importOutcome{"storage_failed", couldNotSave},
    importOutcome{"storage_locked", couldNotSave},
    importOutcome{"configuration_limit",
                  "Your Tolva has eight configurations. Remove one before importing."},
    importOutcome{"invalid_configuration",
                  "Configuration signature or format rejected. Use a signed .quorvex file."},
    importOutcome{"configuration_too_large", "Configuration file is too large (maximum 8 KB)."},
};

bool generationChanged(const device::deviceStatus& st, const std::optional<double>& seen) {
  return st.package_generation && st.package_generation != seen;
}

}  // namespace

void runtimeConsole::applyImportOutcomeLocked(const device::deviceStatus& st) {
  if (state_.phase == phase::deviceImport) state_.phase = phase::locked;
  const std::string& s = st.usb_import_state;
  if (s == "saved") {
    state_.message = text::savedScan;
    state_.error.clear();
    return;
  }
  if (s == "already_saved") {
    if (!state_.active) {
      state_.message = "This configuration is already saved. Scan to authorize.";
    }
    return;
  }
  for (const importOutcome& o : importErrors) {
    if (o.state == s) state_.error = o.error;
  }
}

result<> runtimeConsole::observeDevice(const json::value& reply) {
  device::deviceStatus st = device::readStatus(reply);
  bool listChanged = false;
  bool outcomeAfterList = false;
  {
    std::lock_guard lock(mu);
    listChanged = generationChanged(st, packageGeneration_);
    bool importChanged = st.usb_import_state != importState_ || st.usb_import_id != importID_ ||
                         st.usb_import_name != importName_;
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
      applyImportOutcomeLocked(st);
    }
  }
  if (listChanged) {
    if (auto r = readPackages(); !r) return r;
  }
  std::lock_guard lock(mu);
  // With a new list, the outcome is shown only once the list is read, so that no one sees
  // "saved" beside a list without the configuration.
  if (outcomeAfterList) applyImportOutcomeLocked(st);
  if (listChanged && st.usb_import_state == "saved") {
    autoPaused_ = false;
    autoRetryAt_.reset();
    for (const configuration& c : state_.profiles) {
      if (c.ID != st.usb_import_id) continue;
      selectLocked(c);
      break;
    }
  }
  if (st.package_generation) packageGeneration_ = st.package_generation;
  importState_ = st.usb_import_state;
  importID_ = st.usb_import_id;
  importName_ = st.usb_import_name;
  return {};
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
    changed = generationChanged(st, packageGeneration_);
  }
  if (!changed) return {};
  if (auto r = observeDevice(*reply); !r) return r;
  return fail("device configuration changed");
}

}  // namespace quorvex::runtime
