#include "host/server/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "host/server/transfer.h"

namespace quorvex::server {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<shared*>(self)->locks[data].unlock();
  }
};

httpClient::httpClient() : s(std::make_unique<shared>()) {
  globalInit();
  s->share = curl_share_init();
  if (s->share == nullptr) return;
  curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, &shared::lock);
  curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, &shared::unlock);
  curl_share_setopt(s->share, CURLSHOPT_USERDATA, s.get());
  curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

httpClient::~httpClient() {
  if (s->share != nullptr) curl_share_cleanup(s->share);
}

result<> httpClient::post(const context::ptr& ctx, const httpRequest& request,
                          const responseHandler& onResponse, const bodyHandler& onBody) const {
  if (auto e = ctx->err()) return fail(*e);
  transfer t(onResponse, onBody);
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
    curl_multi_poll(t.multi(), nullptr, 0, pollMillis(*watch), nullptr);
    if (auto e = watch->err()) return fail(*e);
  }
  return t.outcome();
}

}  // namespace quorvex::server
