// Request admission of both consoles through the real server: the bytes of one connection (any
// number of requests) go to the demo console's frame and to the runtime console's, each with
// its own values, over 127.0.0.1. Actions stand in for the consoles' own, so that only the
// frame decides. Nothing answers 500 (a handler threw), the state and the actions are reached
// only by requests that carry the session token, and the token leaves the console only in its
// Set-Cookie or to a request that carried it.
//
// The input may write {host}, {cookie} and {token} for the console's address, its session
// cookie's name and its token, which differ between the consoles and between runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/check.h"
#include "fuzz/console_client.h"
#include "host/http/console_frame.h"
#include "host/localconsole/run.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::fuzz {
namespace {

const std::string token(64, 'c');

std::size_t count(std::string_view s, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = s.find(part); at != std::string_view::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

std::string substituted(std::string text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

class servedConsole {
 public:
  servedConsole(http::consoleValues values, bool relay) : values_(values), relay_(relay) {
    start();
  }

  // Sends the connection's bytes and checks what the console did with them.
  void admit(std::string_view input) {
    const std::string request =
        substituted(substituted(substituted(std::string(input), "{host}", frame_->host()),
                                "{cookie}", frame_->cookieName()),
                    "{token}", token);
    states_ = actions_ = relays_ = 0;
    auto reply = exchange(frame_->port(), request);
    require(reply.has_value(), "the console accepts connections", reply ? "" : reply.error());
    // The connection's thread may still be ending after it closed the socket. libFuzzer looks
    // for leaks between inputs while other threads run; one such check, with these threads
    // ending, once named an entry of the accept loop's task group, which every path frees. So
    // nothing of an input runs on into the next one or into that check.
    frame_->awaitConnectionsEnded();
    check(request, *reply);
    // "/api/close" stops a console a little later, on a task of its own. It is replaced at once,
    // so that no server is still ending while the next input runs or leaks are looked for.
    if (closing_ || stopped_) restart();
  }

 private:
  void check(const std::string& request, const std::string& reply) const {
    require(count(reply, "HTTP/1.1 500 ") == 0, "no request makes a handler throw", request);
    const std::size_t carried = count(request, token);
    if (states_ > 0) require(carried >= 1, "the state needs the session cookie", request);
    if (actions_ > 0) require(carried >= 2, "an action needs the cookie and the CSRF header");
    if (relays_ > 0) {
      require(count(request, frame_->host()) >= 1, "the relay needs the console's own Host");
    }
    const std::size_t inCookies = count(reply, frame_->cookieName() + "=" + token + ";");
    if (count(reply, token) > inCookies) {
      require(carried >= 1, "the token goes only to a request that carried it", request);
    }
  }

  http::consoleRoutes routes() {
    http::consoleRoutes r;
    r.state = [this] {
      ++states_;
      return json::value(json::object{{"state", "fuzz"}});
    };
    r.posts = [this](const std::string&, const json::value&) {
      ++actions_;
      return http::postOutcome{http::postOutcome::ran, {}};
    };
    r.errorText = [](const error& e) { return e.text(); };
    r.close = [this] { closing_ = true; };
    r.stopping = [this] { stopped_ = true; };
    if (relay_) {
      r.relay = [this](http::request&, http::response& w) {
        ++relays_;
        w.setStatus(200);
      };
    }
    return r;
  }

  void start() {
    auto f = http::consoleFrame::listen(values_, routes(), token, 0);
    require(f.has_value(), "a console listens on 127.0.0.1", f ? "" : f.error().text());
    frame_ = std::move(*f);
    serving_ = std::thread([this] { (void)frame_->serve(); });
  }

  void restart() {
    frame_->stop();
    serving_.join();
    frame_.reset();
    stopped_ = closing_ = false;
    start();
  }

  const http::consoleValues values_;
  const bool relay_;
  std::unique_ptr<http::consoleFrame> frame_;
  std::thread serving_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> states_{0};
  std::atomic<int> actions_{0};
  std::atomic<int> relays_{0};
};

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  // Kept for the whole run: their servers keep serving between inputs.
  static auto* demo = new fuzz::servedConsole(localconsole::consoleValues(), false);
  static auto* runtime = new fuzz::servedConsole(runtime::runtimeValues(), true);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  demo->admit(bytes);
  runtime->admit(bytes);
  return 0;
}
