#include "host/server/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>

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

  for (;;) {
    auto running = t.perform();
    if (!running) return fail(running.error());
    if (!*running) break;
    if (auto e = watch->err()) return fail(*e);
    curl.multi_poll(t.multi(), nullptr, 0, pollMillis(*watch), nullptr);
    if (auto e = watch->err()) return fail(*e);
  }
  return t.outcome();
}

}  // namespace quorvex::server
