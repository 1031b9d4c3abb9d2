// Test fixtures for the device link: a serial port that plays a script of reads and records
// writes, shared by the Board tests and the emulator tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/clock.h"
#include "host/device/serial_port.h"

namespace quorvex::device::testing {

// The script and record of one fake port. The test keeps a shared_ptr to it while a Board owns
// the port made by port(), so the record outlives the Board.
class portScript : public std::enable_shared_from_this<portScript> {
 public:
  // The next read returns these bytes (at most the reader's capacity; the rest stays next).
  void chunk(std::string bytes) { push({kind::bytes, std::move(bytes)}); }
  // The next read returns nothing at once, as a port whose time-out passed.
  void silence() { push({kind::silence, {}}); }
  // The next read fails with this text.
  void readError(std::string text) { push({kind::failure, std::move(text)}); }
  // Every later write fails with this text.
  void failWrites(std::string text) {
    std::lock_guard lock(mu);
    writeError = std::move(text);
  }
  // Called after each successful write with the bytes written; may queue chunks that answer.
  void onWrite(std::function<void(portScript&, std::string_view)> f) {
    std::lock_guard lock(mu);
    responder = std::move(f);
  }

  std::vector<std::string> writes() const {
    std::lock_guard lock(mu);
    return written;
  }
  int reads() const {
    std::lock_guard lock(mu);
    return readCount;
  }
  bool closed() const {
    std::lock_guard lock(mu);
    return isClosed;
  }

  std::unique_ptr<serialPort> port();

 private:
  enum class kind { bytes, silence, failure };
  struct step {
    kind what;
    std::string data;
  };
  friend class scriptedPort;

  void push(step s) {
    {
      std::lock_guard lock(mu);
      steps.push_back(std::move(s));
    }
    arrived.notify_all();
  }

  mutable std::mutex mu;
  std::condition_variable_any arrived;
  std::deque<step> steps;
  std::vector<std::string> written;
  std::string writeError;
  std::function<void(portScript&, std::string_view)> responder;
  int readCount = 0;
  bool isClosed = false;
};

class scriptedPort final : public serialPort {
 public:
  explicit scriptedPort(std::shared_ptr<portScript> script) : s(std::move(script)) {}

  result<> write(std::string_view bytes) override {
    std::function<void(portScript&, std::string_view)> answer;
    {
      std::lock_guard lock(s->mu);
      if (s->isClosed) return fail("port closed");
      if (!s->writeError.empty()) return fail(s->writeError);
      s->written.emplace_back(bytes);
      answer = s->responder;
    }
    if (answer) answer(*s, bytes);
    return {};
  }

  // With nothing scripted, waits the port's read time-out (scaled) for a chunk, as a real port;
  // on the clock, so that under a test's manual clock the time-out passes when the test says.
  result<std::size_t> read(char* into, std::size_t capacity) override {
    std::unique_lock lock(s->mu);
    if (s->isClosed) return fail("port closed");
    ++s->readCount;
    if (s->steps.empty()) {
      clock::waitFor(s->arrived, lock, clock::scaled(portReadTimeout),
                     [&] { return !s->steps.empty(); });
      if (s->steps.empty()) return 0;
    }
    portScript::step& next = s->steps.front();
    if (next.what == portScript::kind::failure) {
      std::string text = next.data;
      s->steps.pop_front();
      return fail(text);
    }
    std::size_t n = std::min(capacity, next.data.size());
    next.data.copy(into, n);
    next.data.erase(0, n);
    if (next.data.empty()) s->steps.pop_front();
    return n;
  }

  void close() override {
    std::lock_guard lock(s->mu);
    s->isClosed = true;
  }

 private:
  std::shared_ptr<portScript> s;
};

inline std::unique_ptr<serialPort> portScript::port() {
  return std::make_unique<scriptedPort>(shared_from_this());
}

}  // namespace quorvex::device::testing
