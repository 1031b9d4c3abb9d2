/*
 * Answers the host's command lines: each is recorded, split into a word and an argument, and
 * answered in place or by a handler from a table, working on one shared state. handle also applies
 * the pending faults and returns timed pieces for the server to write, while reply gives the bare
 * JSON value and leaves the faults pending. Both hold mu while they touch the state, and an
 * answered command raises its version to wake waiting threads. A handler that needs a confirmation
 * starts a wait, which a press queued earlier can settle at once.
 */
#include "dev/emulator/tolva.h"

#include <algorithm>
#include <array>
#include <utility>

#include "dev/emulator/device_key.h"
#include "dev/emulator/tolva_state.h"

namespace quorvex::emulator {

namespace {

using handler = json::value (*)(commandScope&);

// HELLO, STATUS and DEVICE_KEY are absent because replyLocked answers them before it looks here.
// The count must equal the number of rows: a larger one would add rows with an empty name and a
// null handler, which an empty line would match and call.
constexpr std::array<std::pair<std::string_view, handler>, 17> handlers{{
    {"PROFILE_SWITCH", profileSwitchCommand},
    {"UNBIND", unbindCommand},
    {"PAIR_START", pairStartCommand},
    {"PAIR_URL", pairUrlCommand},
    {"CONFIG_PUSH", configPushCommand},
    {"CONFIG_GET", configGetCommand},
    {"CANCEL", cancelCommand},
    {"PROFILE_LIST", profileListCommand},
    {"PACKAGE_LIST", packageListCommand},
    {"PACKAGE_IMPORT", packageImportCommand},
    {"PACKAGE_REMOVE", packageRemoveCommand},
    {"SESSION_START", sessionStartCommand},
    {"SESSION_URL", sessionUrlCommand},
    {"SESSION_GRANT", sessionGrantCommand},
    {"SESSION_PROVE", sessionProveCommand},
    {"SESSION_END", sessionEndCommand},
    {"HOST_NOTICE", hostNoticeCommand},
}};

// The one-shot faults, taken for one command and cleared; the standing ones stay.
faults takeFaults(faults& f) {
  faults taken = f;
  // Everything is reset and silent put back, so a fault added to the struct is one-shot unless it
  // is restored here too.
  f = faults{};
  f.silent = taken.silent;
  return taken;
}

// Lines from f.before go first, without delay. An oversize fault replaces the answer and is sent
// even when there is none; otherwise no answer means nothing further is written.
output shape(const faults& f, const std::optional<json::value>& answer) {
  output out;
  for (const auto& line : f.before) out.pieces.push_back({line + "\n", {}});
  if (f.oversize) {
    out.pieces.push_back({std::string(oversizeBytes, 'x'), clock::scaled(f.late)});
    return out;
  }
  if (!answer) return out;
  std::string text = json::write(*answer) + "\n";
  // The line feed keeps text from being empty, so the clamp's bounds are in order; a split of 0
  // counts as 1. The size is rounded up, so there may be fewer parts than asked for: 10 bytes in 4
  // parts go as 3, 3, 3 and 1, but in 6 parts as five pairs.
  std::size_t parts = std::clamp<std::size_t>(f.split, 1, text.size());
  std::size_t size = (text.size() + parts - 1) / parts;
  for (std::size_t at = 0; at < text.size(); at += size) {
    clock::duration delay = at == 0 ? clock::scaled(f.late) : clock::scaled(f.splitGap);
    out.pieces.push_back({text.substr(at, size), delay});
  }
  return out;
}

}  // namespace

// Without a default case the compiler can warn about an enumerator that has no name here; the last
// return covers a value outside the enum.
std::string_view confirmationName(confirmation c) {
  switch (c) {
    case confirmation::none:
      return "none";
    case confirmation::profileSwitch:
      return "switch";
    case confirmation::unbind:
      return "unbind";
    case confirmation::pairing:
      return "pairing";
    case confirmation::exportRoute:
      return "export";
    case confirmation::import:
      return "import";
    case confirmation::remove:
      return "remove";
    case confirmation::session:
      return "session";
  }
  return "none";
}

json::value tolva::demoProfile() {
  return json::object{{"id", "demo-claude"},
                      {"name", "Demo Claude"},
                      {"target_cli", "claude-code"},
                      {"protocol", "anthropic-messages"},
                      {"base_url", "https://api.example.com/anthropic"},
                      {"model", "claude-demo-1"},
                      {"auth_method", "api-key"},
                      {"key", "sk-demo-emulator-0000"}};
}

tolva::tolva(settings initial) : s(std::make_unique<state>()) {
  s->initial = initial;
  s->product = initial.product;
  s->locked = initial.locked;
  if (initial.bound) storeProfile(*s, demoProfile());
  // Without a key only DEVICE_KEY, SESSION_START and SESSION_PROVE fail (key_unavailable).
  if (auto generated = deviceKey::generate()) key = std::move(*generated);
  // Started last, so that the loop finds the state, the stored profile and the key already in
  // place.
  autoPresser = std::jthread([this](std::stop_token stop) { autoPressLoop(stop); });
}

tolva::~tolva() = default;

output tolva::handle(std::string_view line) {
  std::unique_lock lock(mu);
  s->received.emplace_back(line);
  faults f = takeFaults(s->fault);
  // The line stays in received but is not carried out, and the other one-shot faults are used up
  // with it. The server answers hangup with an unplug.
  if (f.disappear) {
    output gone;
    gone.hangup = true;
    return gone;
  }
  std::optional<json::value> answer;
  // A silenced command is not carried out at all, rather than merely left unanswered: a silenced
  // UNBIND starts no wait.
  if (!f.silent && !f.silentOnce) answer = replyLocked(line);
  bumpLocked();
  // shape needs only the local copies of the faults and the answer, so the JSON is written without
  // holding up other callers.
  lock.unlock();
  return shape(f, answer);
}

json::value tolva::reply(std::string_view line) {
  std::lock_guard lock(mu);
  s->received.emplace_back(line);
  json::value answer = replyLocked(line);
  bumpLocked();
  return answer;
}

json::value tolva::replyLocked(std::string_view line) {
  // Only the first blank splits, so `PROFILE_SWITCH a b` has the argument `a b`. Without a blank
  // the word is the whole line. Case matters: `hello` is an unknown command.
  auto blank = line.find(' ');
  std::string_view word = line.substr(0, blank);
  std::string_view arg = blank == std::string_view::npos ? "" : line.substr(blank + 1);
  waitingNow(*s, clock::now());  // lets a lapsed import go first
  if (word == "HELLO" || word == "STATUS") return statusLocked();
  if (word == "DEVICE_KEY") {
    if (!key) return errorReply("key_unavailable");
    return json::object{{"type", "device_key"}, {"public_key", key->publicPem()}};
  }
  for (const auto& [name, run] : handlers) {
    if (name != word) continue;
    // The callbacks rely on the mu that handle or reply already holds, so a handler must call them
    // before it returns and not keep them.
    commandScope scope{*s, arg, [this](confirmation c) REQUIRES(mu) { startWaitLocked(c); },
                       [this](std::string_view bytes) -> result<std::string> {
                         if (!key) return fail("key_unavailable");
                         return key->sign(bytes);
                       },
                       key ? key->publicPem() : ""};
    return run(scope);
  }
  return errorReply("unknown_command");
}

void tolva::startWaitLocked(confirmation) {
  s->waitStarted = clock::now();
  // A queued press is used up by the wait it settles. While the storage is locked it stays queued
  // and the wait goes on.
  if (s->queuedPress && !s->locked) {
    s->queuedPress = false;
    confirm(*s);
  }
  bumpLocked();
}

// Needs mu. A command that starts a wait raises version here twice, once from startWaitLocked and
// once from handle or reply, so only the fact of a change has meaning, not its size.
void tolva::bumpLocked() {
  ++s->version;
  changed.notify_all();
}

json::value tolva::statusLocked() const {
  json::value status = computedStatus(*s);
  // Overrides are applied before the dropped members are removed, so a key found in both is
  // missing from the reply.
  for (const auto& [key, v] : s->overrides) status.set(key, v);
  if (auto* members = status.asObject()) {
    for (const auto& key : s->dropped) {
      std::erase_if(*members, [&](const json::member& m) { return m.first == key; });
    }
  }
  return status;
}

}  // namespace quorvex::emulator
