// Cancellation contexts: a cancel signal and an optional deadline, inherited from a parent.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/common/clock.h"
#include "host/common/error.h"
#include "host/common/mutex.h"

namespace quorvex {

class context : public std::enable_shared_from_this<context> {
 public:
  using ptr = std::shared_ptr<context>;

  static ptr background();
  static ptr withCancel(const ptr& parent);
  static ptr withDeadline(const ptr& parent, clock::timePoint deadline);
  static ptr withTimeout(const ptr& parent, clock::duration timeout);
  // A child of parent that also ends when other ends: canceled with either, and bound by the
  // earlier of their deadlines. A relayed call lives as long as both the tool's connection and
  // the session that allowed it.
  static ptr joined(const ptr& parent, const ptr& other);

  // Cancels this context and every context derived from it.
  void cancel();

  // Why the context ended: canceled or deadline exceeded; none while it is live.
  std::optional<error> err() const;
  bool done() const { return err().has_value(); }
  // The earliest deadline of this context and its ancestors.
  std::optional<clock::timePoint> deadline() const { return deadline_; }

  // Waits up to d; fails early with err() when the context ends first.
  result<> sleepFor(clock::duration d) const;
  // Waits until the clock reaches t, as sleepFor.
  result<> sleepUntil(clock::timePoint t) const;
  // The earlier of until and the deadline: what bounds a condition wait (clock::waitUntil) that
  // must also end with this context. Such a wait is woken on cancellation by an onCancel
  // callback that notifies its condition variable.
  clock::timePoint bound(clock::timePoint until) const;

  // Calls fn once when the context is canceled (immediately if it already is), so that a
  // blocking call elsewhere can be woken. Deadlines do not fire callbacks: waiters bound
  // their own waits by deadline().
  void onCancel(std::function<void()> fn);

  context(std::shared_ptr<context> parent, std::optional<clock::timePoint> deadline);

 private:
  // Cancels child when this context is canceled (at once if it already is).
  void adopt(const ptr& child);

  const std::shared_ptr<context> parent_;
  const std::optional<clock::timePoint> deadline_;
  // Lock order: a parent's mu_ is never held while a child's is taken (cancel() lets go of its
  // own before it cancels the children), and callbacks run with no lock held.
  mutable mutex mu_;
  mutable std::condition_variable_any cv_;
  bool canceled_ GUARDED_BY(mu_) = false;
  std::vector<std::weak_ptr<context>> children_ GUARDED_BY(mu_);
  std::vector<std::function<void()>> onCancel_ GUARDED_BY(mu_);
};

}  // namespace quorvex
