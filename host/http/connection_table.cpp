/*
 * Keeps the state of each open socket under one mutex and shuts down those that must end early. An
 * admitted socket is a header reader at once, numbered from a rising counter; readers_ and
 * waiting_ share that number as their key, so the first element is the oldest. A new reader, or
 * one that starts to wait, leads to makeRoomLocked, which cuts waiting readers until the bound
 * holds or none is left waiting. A cut connection stays in open_ until closed() removes it, and
 * that removal is what waitEmpty waits for.
 */
#include "host/http/connection_table.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace quorvex::http {

connectionTable::connectionTable(std::size_t cap, std::size_t headerReaders)
    : cap_(cap), headerReaders_(std::max<std::size_t>(headerReaders, 1)) {}

admission connectionTable::opened(int fd) {
  std::lock_guard lock(mu);
  if (stopping_) return admission::stopping;
  if (open_.size() >= cap_) return admission::full;
  entry& e = open_[fd] = entry{};
  peak_ = std::max(peak_, open_.size());
  startReadingLocked(fd, e);
  return admission::open;
}

bool connectionTable::closed(int fd, std::size_t burst) {
  std::lock_guard lock(mu);
  if (auto it = open_.find(fd); it != open_.end()) {
    stopReadingLocked(it->second);
    open_.erase(it);
  }
  if (!open_.empty()) return false;
  emptied.notify_all();
  // Reading the peak also resets it, so a burst is reported once: three opened and closed give 3
  // >= 3, then a fourth opened alone gives 1 >= 3.
  return std::exchange(peak_, 0) >= burst;
}

bool connectionTable::awaitingRequest(int fd, bool first) {
  std::lock_guard lock(mu);
  auto it = open_.find(fd);
  if (it == open_.end()) return false;
  it->second.idle = true;
  if (!first) stopReadingLocked(it->second);
  return !stopping_;
}

void connectionTable::requestStarted(int fd) {
  std::lock_guard lock(mu);
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  it->second.idle = false;
  // A first request keeps the place it got in opened(), so its age still counts. A cut
  // connection's socket is already shut down, so it takes no place again.
  if (!it->second.reading && !it->second.cut) startReadingLocked(fd, it->second);
}

void connectionTable::waitingForHeaders(int fd) {
  std::lock_guard lock(mu);
  auto it = open_.find(fd);
  if (it == open_.end() || !it->second.reading || it->second.waiting) return;
  it->second.waiting = true;
  waiting_.emplace(*it->second.reading, fd);
  makeRoomLocked();
}

void connectionTable::headersRead(int fd) {
  std::lock_guard lock(mu);
  if (auto it = open_.find(fd); it != open_.end()) stopReadingLocked(it->second);
}

bool connectionTable::stopping() const {
  std::lock_guard lock(mu);
  return stopping_;
}

void connectionTable::startReadingLocked(int fd, entry& e) {
  e.reading = nextReader_++;
  e.waiting = false;
  readers_.emplace(*e.reading, fd);
  makeRoomLocked();
}

void connectionTable::stopReadingLocked(entry& e) {
  if (!e.reading) return;
  readers_.erase(*e.reading);
  waiting_.erase(*e.reading);
  e.reading.reset();
  e.waiting = false;
}

void connectionTable::makeRoomLocked() {
  while (readers_.size() > headerReaders_ && !waiting_.empty()) {
    int longest = waiting_.begin()->second;
    // Cutting erases the reader from both maps, so each pass brings the loop nearer its end.
    cutLocked(longest, open_.at(longest));
  }
}

void connectionTable::cutLocked(int fd, entry& e) {
  stopReadingLocked(e);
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
