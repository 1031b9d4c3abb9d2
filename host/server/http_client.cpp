#include "host/server/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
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
// sessions; libcurl asks for a lock per kind of shared data.
struct httpClient::shared {
  explicit shared(result<const curlLibrary*> curl) : curl(std::move(curl)) {}
  result<const curlLibrary*> curl;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<shared*>(self)->locks[data].unlock();
  }
};

httpClient::httpClient() : httpClient(loadCurl()) {}

httpClient::httpClient(result<const curlLibrary*> library)
    : s(std::make_unique<shared>(std::move(library))) {
  if (!s->curl) return;
  const curlLibrary& curl = **s->curl;
  s->share = curl.share_init();
  if (s->share == nullptr) return;
  curl.share_setopt(s->share, CURLSHOPT_LOCKFUNC, &shared::lock);
  curl.share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, &shared::unlock);
  curl.share_setopt(s->share, CURLSHOPT_USERDATA, s.get());
  curl.share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl.share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl.share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

httpClient::~httpClient() {
  if (s->share != nullptr) (*s->curl)->share_cleanup(s->share);
}

result<> httpClient::post(const context::ptr& ctx, const httpRequest& request,
                          const responseHandler& onResponse, const bodyHandler& onBody) const {
  if (auto e = ctx->err()) return fail(*e);
  // Without libcurl no request can be built; the caller classifies it as such.
  if (!s->curl) return fail(error(s->curl.error()).with(unbuildable{}));
  const curlLibrary& curl = **s->curl;
  transfer t(curl, onResponse, onBody);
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
