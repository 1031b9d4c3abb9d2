// The provider's controls and call record, in-process and in their JSON forms.
#include "dev/service/service_state.h"

namespace quorvex::service {

// Gives the control for one answer and uses up one of its times; an empty queue gives the
// defaults. It takes no lock itself, while the methods below change the same queue under mu.
providerControl service::state::takeProviderControl() {
  if (providerControls.empty()) return {};
  providerControl c = providerControls.front();
  // With times 2 the first take leaves 1 and the second removes the control. With times 0 the test
  // fails, so the control stays in front and holds back those queued after it until they are
  // cleared.
  if (c.times > 0 && --providerControls.front().times == 0) {
    providerControls.erase(providerControls.begin());
  }
  return c;
}

// Controls queue up and are not merged: a second one waits until the first has used up its times.
void service::controlProvider(providerControl c) {
  std::lock_guard lock(s->mu);
  s->providerControls.push_back(std::move(c));
}

// An answer that has already taken its control holds a copy and goes on with it.
void service::clearProviderControls() {
  std::lock_guard lock(s->mu);
  s->providerControls.clear();
}

// A copy made under the lock, because the records of running answers still change.
std::vector<providerCall> service::providerCalls() const {
  std::lock_guard lock(s->mu);
  return s->providerCalls;
}

// Waits for call number index, counted from 0, and for until to accept it; an empty until accepts
// its arrival. The predicate runs with mu held, so it must not call back into the service. The
// record returned is a copy from that moment.
std::optional<providerCall> service::awaitProviderCall(
    std::size_t index, clock::duration timeout,
    const std::function<bool(const providerCall&)>& until) const {
  std::unique_lock lock(s->mu);
  auto arrived = [&]() REQUIRES(s->mu) {
    return index < s->providerCalls.size() && (!until || until(s->providerCalls[index]));
  };
  clock::waitFor(s->changed, lock, timeout,
                 [&]() REQUIRES(s->mu) { return s->stopping || arrived(); });
  // The wait also ends on a timeout or a stop, so the condition is tested again. A call that meets
  // it is still returned when the service is stopping.
  if (!arrived()) return std::nullopt;
  return s->providerCalls[index];
}

std::optional<providerCall> service::awaitProviderCallEnded(std::size_t index,
                                                            clock::duration timeout) const {
  return awaitProviderCall(index, timeout, [](const providerCall& c) { return !c.ending.empty(); });
}

result<providerControl> providerControlFromJSON(const json::value& v) {
  providerControl c;
  // The numbers are decoded as doubles, starting from the struct's defaults, so a member left out
  // keeps its default.
  double times = 1, pacingMs = 0, deltas = 0, deltaBytes = 0, status = 0, stall = -1, cut = -1;
  auto decoded = json::decodeRecord(
      v,
      {json::numberField("times", times), json::numberField("pacing_ms", pacingMs),
       json::numberField("deltas", deltas), json::numberField("delta_bytes", deltaBytes),
       json::numberField("status", status), json::textField("error", c.error),
       json::numberField("stall_after", stall), json::numberField("cut_after", cut),
       json::textField("encoding", c.encoding)},
      {.strict = true});
  if (!decoded) return fail(decoded.error());
  // Checked before the conversions below. A status of 0 means no status control, and -1 turns a
  // stall or cut off, so both pass; 200 or -2 is refused.
  if (times < 0 || pacingMs < 0 || deltas < 0 || deltaBytes < 0 || stall < -1 || cut < -1 ||
      (status != 0 && (status < 400 || status > 599))) {
    return fail("provider: a member out of range");
  }
  c.times = int(times);
  c.pacing = std::chrono::milliseconds(static_cast<long long>(pacingMs));
  c.deltas = int(deltas);
  c.deltaBytes = std::size_t(deltaBytes);
  c.status = int(status);
  c.stallAfter = int(stall);
  c.cutAfter = int(cut);
  return c;
}

result<grantSettings> grantSettingsFromJSON(const json::value& v) {
  grantSettings g;
  // Starts from the default of 3600 seconds, which stays when lifetime_s is left out.
  double lifetime = double(g.lifetime.count());
  auto decoded = json::decodeRecord(
      v, {json::numberField("lifetime_s", lifetime), json::boolField("expires_at", g.expiresAt)},
      {.strict = true});
  if (!decoded) return fail(decoded.error());
  g.lifetime = std::chrono::seconds(static_cast<long long>(lifetime));
  return g;
}

// The piece times are left out of this form; they are read from the record in-process.
json::value providerCallJSON(const providerCall& c) {
  json::array headers;  // pairs, as a name may come more than once
  for (const auto& [name, value] : c.headers) headers.push_back(json::array{name, value});
  return json::object{{"body", c.body},
                      {"bytes", c.bytes},
                      {"code", c.code},
                      {"ending", c.ending},
                      {"headers", std::move(headers)},
                      {"path", c.path},
                      {"pieces", c.pieces},
                      {"refusal", c.refusal},
                      {"status", c.status},
                      {"verified", c.verified}};
}

}  // namespace quorvex::service
