// deviceWatch: what the console knows of the attached Tolva: its attachment, the news in its
// STATUS replies, and its list of configurations with the selection among them.
#pragma once

#include "host/common/error.h"
#include "host/device/commands.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

class deviceWatch {
 public:
  explicit deviceWatch(runtimeConsole& c) : c_(c) {}

  // Attaches the device afresh, ending any connection: its STATUS fields, key and list.
  result<> connect() EXCLUDES(c_.link_.serialMu);
  // The functions below talk to the device over link, the console's, which the caller holds.

  // Takes in a STATUS reply: a lock or a lost session ends the connection, a copied file's wait
  // or outcome is shown, a changed list is read again.
  result<> observeDevice(deviceLink& link, const json::value& status) REQUIRES(link.serialMu)
      EXCLUDES(c_.mu);
  // While the phone is awaited: fails when the device has left the pending configuration, and
  // when its list has changed (after taking the news in).
  result<> checkPendingDevice(deviceLink& link, const configuration& pending)
      REQUIRES(link.serialMu) EXCLUDES(c_.mu);
  // Replaces the state's profiles with the device's list.
  result<> readPackages(deviceLink& link) REQUIRES(link.serialMu) EXCLUDES(c_.mu);

  // The device's identity for Help: its id and public key.
  json::value identity() EXCLUDES(c_.mu);

 private:
  result<> attach() REQUIRES(c_.link_.serialMu) EXCLUDES(c_.mu);
  void applyConnectStatus(const device::deviceStatus& st) REQUIRES(c_.mu);
  // A configuration just saved from the device's disk: selected, and automatic authorization may
  // try it at once.
  void selectImportedLocked(const std::string& id) REQUIRES(c_.mu);

  runtimeConsole& c_;
};

// The reply's "packages" member, or null when it has none.
const json::value& packagesOf(const json::value& reply);

}  // namespace quorvex::runtime
