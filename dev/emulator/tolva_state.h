// The emulated device's inner state, shared by the files that implement its commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dev/emulator/tolva.h"

namespace quorvex::emulator {

struct pendingImport {
  json::value configuration;  // the decoded payload with package_hash set
  clock::timePoint lapseAt;
  bool usb = false;  // copied onto the USB disk rather than sent by the host
};

struct runtimeSession {
  std::string nonce;
  std::string hostId;
  std::string packageId;
  std::string url;
  std::string code;
  bool granted = false;  // waiting for BOOT
  bool active = false;
};

struct tolva::state {
  settings initial;
  std::string product;
  bool locked = false;

  bool bound = false;
  std::vector<json::value> profiles;  // route profiles; activeId names the one in use
  std::string activeId;

  bool pairing = false;
  std::string pairNonce;
  std::string pairUrl;
  std::optional<json::value> pushedProfile;  // grant received, waiting for BOOT
  std::string pairedNonce;                   // nonce of the last completed pairing

  std::string exportNonce;
  bool exportConfirmed = false;

  std::string switchTo;
  bool unbinding = false;

  std::vector<json::value> packages;
  int generation = 0;
  std::optional<pendingImport> importing;
  std::optional<std::pair<std::string, std::string>> removing;  // id, hash
  std::string usbState, usbId, usbName;

  std::optional<runtimeSession> session;
  json::value lastNotice;

  json::object overrides;
  std::vector<std::string> dropped;
  faults fault;
  std::vector<std::string> received;

  bool queuedPress = false;
  std::optional<clock::duration> autoPress;
  clock::timePoint waitStarted{};
  unsigned long version = 0;  // bumped on every change a waiter may care about
  int connection = 1;
};

// Command handlers: each takes the state (mu held) and the argument text, and gives the reply.
// The model's own helpers they call are passed in through this small interface.
struct commandScope {
  tolva::state& s;
  const std::string_view arg;
  std::function<void(confirmation)> startWait;
  std::function<result<std::string>(std::string_view)> sign;
  std::string publicKey;
};

json::value okReply(std::string_view word);
json::value errorReply(std::string_view code);
// The argument read as JSON; nullopt when it is not JSON.
std::optional<json::value> jsonArgument(std::string_view arg);

json::value profileSwitchCommand(commandScope& c);
json::value unbindCommand(commandScope& c);
json::value pairStartCommand(commandScope& c);
json::value pairUrlCommand(commandScope& c);
json::value configPushCommand(commandScope& c);
json::value configGetCommand(commandScope& c);
json::value cancelCommand(commandScope& c);
json::value profileListCommand(commandScope& c);
json::value packageListCommand(commandScope& c);
json::value packageImportCommand(commandScope& c);
json::value packageRemoveCommand(commandScope& c);
json::value sessionStartCommand(commandScope& c);
json::value sessionUrlCommand(commandScope& c);
json::value sessionGrantCommand(commandScope& c);
json::value sessionProveCommand(commandScope& c);
json::value sessionEndCommand(commandScope& c);
json::value hostNoticeCommand(commandScope& c);

// What BOOT would confirm now; lapses an import whose time has passed first.
confirmation waitingNow(tolva::state& s, clock::timePoint now);
// Carries out the confirmation that waits. REQUIRES: not locked.
confirmation confirm(tolva::state& s);
// The identifier of the device's current connection (changes when it is plugged again).
std::string connectionId(const tolva::state& s);
// Stores a route profile (replacing one of the same id) and makes it the active one.
void storeProfile(tolva::state& s, json::value profile);
// Forgets every route profile and any pairing, export, switch or unbind under way.
void clearRoutes(tolva::state& s);
// The STATUS reply before overrides.
json::value computedStatus(const tolva::state& s);
// Verifies a signed configuration file against the device's trust key and gives the
// configuration as the device stores it (package_hash set). Fails with the device's error code:
// "configuration_too_large" or "invalid_configuration".
result<json::value> configurationOf(std::string_view file, std::string_view trustKey);
// Stores a configuration, replacing one of the same id, and bumps the package generation.
void storePackage(tolva::state& s, json::value configuration);

}  // namespace quorvex::emulator
