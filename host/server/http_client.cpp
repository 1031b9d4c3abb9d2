#include "host/server/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "host/server/curl_library.h"
#include "host/server/transfer.h"

namespace quorvex::server {
namespace {

// How long one curl_multi_poll may wait: until the context's deadline, at most a second (a
// cancel wakes it at once through curl_multi_wakeup in any case).
int pollMillis(const context& ctx) {
  constexpr int most = 1000;
  auto d = ctx.deadline();
  if (!d) return most;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, most));
}

}  // namespace

// The share handle lets every request of the client reuse connections, name lookups and TLS
// sessions; libcurl asks for a lock per kind of shared data. The library and the handle are
// had at the first request, so that a client made at start costs nothing until it is used.
struct httpClient::shared {
  explicit shared(std::function<result<const curlLibrary*>()> load) : load(std::move(load)) {}
  ~shared() {
    pool.reset();  // its handles use the share
    if (share != nullptr) (*curl)->share_cleanup(share);
  }

  // The library, or why it could not be had; loaded once.
  const result<const curlLibrary*>& library() {
    std::call_once(loaded, [this] {
      curl = load();
      if (!curl) return;
      share = newShare(**curl);
      pool = std::make_unique<handlePool>(**curl);
    });
    return curl;
  }

  CURLSH* newShare(const curlLibrary& lib) {
    CURLSH* h = lib.share_init();
    if (h == nullptr) return nullptr;
    lib.share_setopt(h, CURLSHOPT_LOCKFUNC, &shared::lock);
    lib.share_setopt(h, CURLSHOPT_UNLOCKFUNC, &shared::unlock);
    lib.share_setopt(h, CURLSHOPT_USERDATA, this);
    lib.share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    lib.share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    lib.share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    return h;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<shared*>(self)->locks[data].unlock();
  }

  const std::function<result<const curlLibrary*>()> load;
  std::once_flag loaded;
  result<const curlLibrary*> curl = nullptr;  // set once, under loaded
  CURLSH* share = nullptr;                    // set once, under loaded
  std::unique_ptr<handlePool> pool;           // set once, under loaded
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

httpClient::httpClient() : s(std::make_unique<shared>(loadCurl)) {}

httpClient::httpClient(std::function<result<const curlLibrary*>()> load)
    : s(std::make_unique<shared>(std::move(load))) {}

httpClient::~httpClient() = default;

namespace {

// What ended a run of the transfer: the caller's condition, the transfer's end, or the watch.
enum class ran { reached, ended, watched };

// Runs the transfer until reached() holds, it ends, its context ends, or the watched descriptor
// (when not -1) says to stop.
result<ran> run(const curlLibrary& curl, transfer& t, const context& watch, int& watchFd,
                const watchTest& stop, const std::function<bool()>& reached) {
  for (;;) {
    auto running = t.perform();
    if (!running) return fail(running.error());
    if (reached()) return ran::reached;
    if (!*running) return ran::ended;
    if (auto e = watch.err()) return fail(*e);
#ifdef POLLRDHUP
    constexpr short events = POLLIN | POLLRDHUP;
#else
    constexpr short events = POLLIN;
#endif
    curl_waitfd extra{watchFd, events, 0};
    curl.multi_poll(t.multi(), watchFd >= 0 ? &extra : nullptr, watchFd >= 0 ? 1 : 0,
                    pollMillis(watch), nullptr);
    if (auto e = watch.err()) return fail(*e);
    if (watchFd >= 0 && extra.revents != 0 && stop(watchFd, extra.revents)) return ran::watched;
  }
}

}  // namespace

// What an exchange holds between its steps; the transfer refers to the handlers and the request.
struct exchange::parts {
  parts(const curlLibrary& curl, handlePool& pool, httpRequest r, const context::ptr& ctx)
      : curl(curl),
        request(std::move(r)),
        t(curl, pool, onResponse, onBody),
        watch(context::withCancel(ctx)) {}

  const curlLibrary& curl;
  const httpRequest request;
  std::optional<head> got;
  responseHandler onResponse = [this](int status, std::string_view type) {
    got = head{status, std::string(type)};
    return true;
  };
  bodyHandler onBody;
  transfer t;
  const context::ptr watch;  // carries the wake-up, so the caller's context gathers nothing
};

exchange::exchange(std::unique_ptr<parts> p) : p(std::move(p)) {}
exchange::~exchange() = default;

result<std::optional<exchange::head>> exchange::awaitHead(int watchFd, const watchTest& stop) {
  auto r = run(p->curl, p->t, *p->watch, watchFd, stop, [this] { return p->got.has_value(); });
  if (!r) return fail(r.error());
  if (*r == ran::watched) return std::nullopt;
  if (*r == ran::ended && !p->got) {
    auto done = p->t.outcome();
    return fail(done ? error("HTTP transfer ended without a response") : done.error());
  }
  return p->got;
}

result<bool> exchange::pumpBody(int watchFd, const watchTest& stop, const bodyHandler& onBody) {
  bool refused = false;
  p->onBody = [&](std::string_view piece) {
    refused = !onBody(piece);
    return !refused;
  };
  p->t.resumeBody();
  auto r = run(p->curl, p->t, *p->watch, watchFd, stop, [&] { return refused; });
  p->onBody = nullptr;
  if (!r) return fail(r.error());
  if (*r != ran::ended) return false;
  if (auto done = p->t.outcome(); !done) return fail(done.error());
  return true;
}

result<std::unique_ptr<exchange>> httpClient::begin(const context::ptr& ctx,
                                                    httpRequest request) const {
  if (auto e = ctx->err()) return fail(*e);
  const auto& library = s->library();
  if (!library) return fail(error(library.error()).with(unbuildable{}));
  auto parts = std::make_unique<exchange::parts>(**library, *s->pool, std::move(request), ctx);
  if (auto ready = parts->t.prepare(parts->request, s->share); !ready) return fail(ready.error());
  parts->t.holdBody();
  auto waker = parts->t.waker();
  parts->watch->onCancel([waker] { waker->wake(); });
  return std::unique_ptr<exchange>(new exchange(std::move(parts)));
}

result<> httpClient::post(const context::ptr& ctx, const httpRequest& request,
                          const responseHandler& onResponse, const bodyHandler& onBody) const {
  if (auto e = ctx->err()) return fail(*e);
  // Without libcurl no request can be built; the caller classifies it as such.
  const auto& library = s->library();
  if (!library) return fail(error(library.error()).with(unbuildable{}));
  const curlLibrary& curl = **library;
  transfer t(curl, *s->pool, onResponse, onBody);
  if (auto ready = t.prepare(request, s->share); !ready) return ready;

  // A child context carries the wake-up, so the caller's context gathers no callbacks.
  auto watch = context::withCancel(ctx);
  auto waker = t.waker();
  watch->onCancel([waker] { waker->wake(); });
  int none = -1;
  auto r = run(curl, t, *watch, none, nullptr, [] { return false; });
  if (!r) return fail(r.error());
  return t.outcome();
}

}  // namespace quorvex::server
