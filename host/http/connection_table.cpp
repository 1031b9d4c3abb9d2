/*
 * Keeps the open sockets and their idle state under one lock, shared by the connections' threads
 * and the shutdown. A connection passes through opened(), setIdle() and closed(); shutdown runs
 * beginShutdown(), then waitEmpty(), then cutAll() for what is left.
 */
#include "host/http/connection_table.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace quorvex::http {

admission connectionTable::opened(int fd, std::size_t cap) {
  std::lock_guard lock(mu);
  if (stopping_) return admission::stopping;
  if (open_.size() >= cap) return admission::full;
  open_[fd] = entry{};
  peak_ = std::max(peak_, open_.size());
  return admission::open;
}

bool connectionTable::closed(int fd, std::size_t burst) {
  std::lock_guard lock(mu);
  open_.erase(fd);
  if (!open_.empty()) return false;
  emptied.notify_all();
  // Resetting the peak reports a burst once: with burst 3, closing the last of three sockets gives
  // true, and a lone one after them gives false.
  return std::exchange(peak_, 0) >= burst;
}

bool connectionTable::setIdle(int fd, bool idle) {
  std::lock_guard lock(mu);
  auto it = open_.find(fd);
  if (it == open_.end()) return false;
  it->second.idle = idle;
  // The idle mark and this test share one lock with beginShutdown(), so a connection turning idle
  // is either cut there or told here to end.
  return !(idle && stopping_);
}

bool connectionTable::stopping() const {
  std::lock_guard lock(mu);
  return stopping_;
}

void connectionTable::cutLocked(int fd, entry& e) {
  if (e.cut) return;
  e.cut = true;
  // shutdown, not close: the owning thread still holds the descriptor and closes it itself.
  ::shutdown(fd, SHUT_RDWR);
}

void connectionTable::beginShutdown() {
  std::lock_guard lock(mu);
  stopping_ = true;
  for (auto& [fd, e] : open_) {
    if (e.idle) cutLocked(fd, e);
  }
}

bool connectionTable::waitEmpty(clock::timePoint deadline) {
  std::unique_lock lock(mu);
  return clock::waitUntil(emptied, lock, deadline, [&]() REQUIRES(mu) { return open_.empty(); });
}

void connectionTable::cutAll() {
  std::lock_guard lock(mu);
  for (auto& [fd, e] : open_) cutLocked(fd, e);
}

}  // namespace quorvex::http
