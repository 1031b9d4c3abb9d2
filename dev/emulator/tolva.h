// The Tolva emulator's device model: answers command lines and takes test controls.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/common/build_settings.h"
#include "host/common/clock.h"
#include "host/common/json.h"
#include "host/common/mutex.h"

namespace quorvex::emulator {

using namespace std::chrono_literals;

// How long the device keeps an import request on screen before it lapses.
inline constexpr clock::duration importLapse = 60s;
// Pause between the pieces of a split reply.
inline constexpr clock::duration splitGap = 30ms;
// Bytes of the oversize output: more than the host buffers without a line feed.
inline constexpr std::size_t oversizeBytes = 16385;
// The device stores at most this many configurations.
inline constexpr std::size_t packageLimit = 8;
// The largest signed configuration file (the envelope's bytes) the device takes.
inline constexpr std::size_t envelopeLimit = 8192;

// One write of the device: bytes sent after a pause from the previous write.
struct piece {
  std::string bytes;
  clock::duration delay{};
};

// Everything the device writes in answer to one command line.
struct output {
  std::vector<piece> pieces;
  bool hangup = false;  // the device vanishes instead of answering
};

// What a BOOT press would confirm right now.
enum class confirmation {
  none,
  profileSwitch,
  unbind,
  pairing,
  exportRoute,
  import,
  remove,
  session
};
std::string_view confirmationName(confirmation c);

struct settings {
  std::string product = "QUORVEX";
  bool bound = true;  // starts paired, holding the demo profile
  bool locked = false;
  std::string deviceId = "tolva-emulator-0001";
  // PEM public key that imported configurations must be signed with: by default the trust key of
  // the build settings linked, which for the emulators and tests is the development key.
  std::string trustKey = std::string(build::trustKey());
};

// One-shot and standing faults applied to the device's output.
struct faults {
  std::vector<std::string> before;  // lines written ahead of the next reply
  int split = 1;                    // pieces of the next reply
  clock::duration splitGap = emulator::splitGap;
  clock::duration late{};  // pause before the next reply
  bool oversize = false;   // next reply: oversizeBytes without a line feed
  bool disappear = false;  // next command: no reply, the device vanishes
  bool silent = false;     // standing: no replies at all
  bool silentOnce = false;
};

class deviceKey;

// The device. Every member function is thread-safe: tests press BOOT from another thread while
// the host polls STATUS. Lock order: mu only; no call out of the model happens under it.
class tolva {
 public:
  explicit tolva(settings initial = {});
  ~tolva();
  tolva(const tolva&) = delete;
  tolva& operator=(const tolva&) = delete;

  // Takes one command line (without its line feed) and gives what the device writes back.
  output handle(std::string_view line);
  // The reply object to one command, without faults (used by handle and by tests).
  json::value reply(std::string_view line);

  // BOOT. Confirms what is waiting and says what it was; none when nothing waited (or storage
  // is locked, which blocks every confirmation).
  confirmation pressBoot();
  // The next confirmation wait that starts is confirmed at once.
  void queuePress();
  // Presses BOOT this long after each confirmation wait starts; nullopt turns it off. The delay
  // goes through clock::scaled.
  void setAutoPress(std::optional<clock::duration> delay);
  // Blocks until a confirmation waits (true) or the time passes (false).
  bool awaitConfirmation(clock::duration timeout);
  confirmation waiting() const;

  // The device was plugged in again: a new connection_id, and the runtime session and any
  // confirmation wait are lost with the power.
  void newConnection();

  void setLocked(bool locked);
  void setProduct(std::string product);
  // Puts the device back to a fresh unbound or bound (demo profile) state.
  void reset(bool bound);
  // Status field overrides, applied over the computed STATUS reply.
  void overrideStatus(std::string key, json::value v);
  void dropStatus(std::string key);     // the field is left out of STATUS
  void restoreStatus(std::string key);  // back to the computed value
  // Stored route profiles (the first is the active one) and configurations.
  void setProfiles(std::vector<json::value> profiles);
  void setPackages(std::vector<json::value> packages);
  // A file copied onto the USB disk (its name and bytes) starts a new USB import: it awaits BOOT,
  // or ends at once as too large, invalid, already saved or over the limit. Gives the
  // usb_import_state it is in.
  std::string usbDrop(std::string_view file, std::string name = "configuration.quorvex");
  // Ends the USB import that awaits BOOT in one of its final states ("saved" stores it).
  result<> usbResult(std::string_view state);

  void changeFaults(const std::function<void(faults&)>& change);

  // The computed STATUS reply with every override applied.
  json::value status() const;
  // Status, waits and the last HOST_NOTICE, for people and tests.
  json::value snapshot() const;
  // Command lines received so far, in order.
  std::vector<std::string> received() const;
  void clearReceived();

  // The built-in route that a fresh bound device holds and that pairing stores by default.
  static json::value demoProfile();

  struct state;  // the device's inner state, defined in tolva_state.h

 private:
  json::value replyLocked(std::string_view line) REQUIRES(mu);
  json::value statusLocked() const REQUIRES(mu);
  void startWaitLocked(confirmation c) REQUIRES(mu);
  confirmation pressLocked() REQUIRES(mu);
  void bumpLocked() REQUIRES(mu);  // wakes waiters after a change
  void autoPressLoop(std::stop_token stop);

  mutable mutex mu;
  std::condition_variable_any changed;  // a wait started or ended; notified under mu
  const std::unique_ptr<state> s PT_GUARDED_BY(mu);
  std::unique_ptr<deviceKey> key;  // immutable after construction
  std::jthread autoPresser;
};

}  // namespace quorvex::emulator
