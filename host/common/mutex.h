// The mutex of the host tool: std::mutex with the capability attribute that clang's lock
// analysis needs, and the lock types of <mutex> specialised for it.
#pragma once

#include <mutex>

#include "host/common/thread_annotations.h"

namespace quorvex {

// libstdc++'s std::mutex carries no capability attribute, so fields guarded by one could not be
// checked. Waits on a condition go through std::condition_variable_any with a std::unique_lock
// of this mutex.
class CAPABILITY("mutex") mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis that the caller holds the lock where it cannot see so itself (a callback
  // that runs under the lock); no check at run time, as std::mutex cannot tell its owner.
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

}  // namespace quorvex

// The standard lock types, specialised for our mutex so that `std::lock_guard lock(mu)` and
// `std::unique_lock lock(mu)` stay as they are written everywhere and the analysis still sees
// the lock taken and released. The standard allows specialising them for a type of ours. They
// are not movable and cannot be released: a lock that leaves its scope cannot be followed.
template <>
class SCOPED_CAPABILITY std::lock_guard<quorvex::mutex> {
 public:
  using mutex_type = quorvex::mutex;
  explicit lock_guard(mutex_type& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  lock_guard(mutex_type& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
  ~lock_guard() RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  mutex_type& m_;
};

template <>
class SCOPED_CAPABILITY std::unique_lock<quorvex::mutex> {
 public:
  using mutex_type = quorvex::mutex;
  explicit unique_lock(mutex_type& m) ACQUIRE(m) : m_(&m) { lock(); }
  unique_lock(mutex_type& m, std::defer_lock_t) EXCLUDES(m) : m_(&m) {}
  unique_lock(mutex_type& m, std::adopt_lock_t) REQUIRES(m) : m_(&m), owns_(true) {}
  ~unique_lock() RELEASE() {
    if (owns_) m_->unlock();
  }
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;

  // Condition variables call these around their waits.
  void lock() ACQUIRE() {
    m_->lock();
    owns_ = true;
  }
  void unlock() RELEASE() {
    owns_ = false;
    m_->unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) { return owns_ = m_->try_lock(); }

  bool owns_lock() const { return owns_; }
  explicit operator bool() const { return owns_; }
  mutex_type* mutex() const { return m_; }

 private:
  mutex_type* m_;
  bool owns_ = false;
};
