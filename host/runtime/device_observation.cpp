// What the console knows of the device's list and of a copied file, and the page's state at a
// copied file's final state.
#include "host/runtime/device_observation.h"

#include <array>
#include <string_view>

#include "host/runtime/console_values.h"

namespace quorvex::runtime {
namespace {

constexpr const char* notConfirmed = "Import was not confirmed. Copy the file again to retry.";
constexpr const char* couldNotSave = "Could not save the configuration. Check the TF card.";

// The error that a final state of a copied file shows; the states that show a message or
// nothing are handled in applyImportOutcome.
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

}  // namespace

bool deviceObservation::listChanged(const device::deviceStatus& st) const {
  return st.package_generation && st.package_generation != generation_;
}

bool deviceObservation::importChanged(const device::deviceStatus& st) const {
  return st.usb_import_state != importState_ || st.usb_import_id != importID_ ||
         st.usb_import_name != importName_;
}

void deviceObservation::record(const device::deviceStatus& st) {
  if (st.package_generation) generation_ = st.package_generation;
  importState_ = st.usb_import_state;
  importID_ = st.usb_import_id;
  importName_ = st.usb_import_name;
}

void applyImportOutcome(runtimeState& state, const device::deviceStatus& st) {
  if (state.phase == phase::deviceImport) state.phase = phase::locked;
  const std::string& s = st.usb_import_state;
  if (s == "saved") {
    state.message = text::savedScan;
    state.error.clear();
    return;
  }
  if (s == "already_saved") {
    if (!state.active) {
      state.message = "This configuration is already saved. Scan to authorize.";
    }
    return;
  }
  for (const importOutcome& o : importErrors) {
    if (o.state == s) state.error = o.error;
  }
}

}  // namespace quorvex::runtime
