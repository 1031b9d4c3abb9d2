#include "host/server/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace quorvex::server {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's buffer. A bare "\r\n" trims to nothing, which is how
// headerLine sees the end of the headers.
std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  return v;
}

// Whether libcurl decodes every coding of a Content-Encoding value ("gzip", "deflate, gzip").
bool decodable(const curlLibrary& curl, std::string_view codings) {
  const long features = curl.version_info(CURLVERSION_NOW)->features;
  while (!codings.empty()) {
    auto comma = codings.find(',');
    std::string_view coding = trim(codings.substr(0, comma));
    codings = comma == std::string_view::npos ? "" : codings.substr(comma + 1);
    bool known =
        coding.empty() || sameName(coding, "identity") ||
        ((features & CURL_VERSION_LIBZ) != 0 &&
         (sameName(coding, "gzip") || sameName(coding, "x-gzip") || sameName(coding, "deflate"))) ||
        ((features & CURL_VERSION_BROTLI) != 0 && sameName(coding, "br")) ||
        ((features & CURL_VERSION_ZSTD) != 0 && sameName(coding, "zstd"));
    if (!known) return false;
  }
  return true;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

error notBuilt(std::string text) { return error(std::move(text)).with(unbuildable{}); }

// Connections idle longer than this are not used for a request sent once: the service may be
// closing them (5 s is a common keep-alive time-out), and a request lost with one is not resent.
constexpr long onceMaxIdleSeconds = 2;

}  // namespace

// Enough for the transfers that run at once (the relay's workers and the console's own
// requests); beyond them a burst's handles are cleaned up.
constexpr std::size_t keptHandles = 32;

handlePool::~handlePool() {
  for (const handles& h : idle) {
    curl.easy_cleanup(h.easy);
    curl.multi_cleanup(h.multi);
  }
}

handlePool::handles handlePool::take() {
  {
    std::lock_guard lock(mu);
    if (!idle.empty()) {
      handles h = idle.back();
      idle.pop_back();
      return h;
    }
  }
  return {curl.easy_init(), curl.multi_init()};
}

void handlePool::give(handles h) {
  if (h.easy != nullptr && h.multi != nullptr) {
    // The options go back to their defaults; connections stay in the share's cache.
    curl.easy_reset(h.easy);
    std::lock_guard lock(mu);
    if (idle.size() < keptHandles) {
      idle.push_back(h);
      return;
    }
  }
  if (h.easy != nullptr) curl.easy_cleanup(h.easy);
  if (h.multi != nullptr) curl.multi_cleanup(h.multi);
}

transfer::transfer(const curlLibrary& curl, handlePool& pool, const responseHandler& onResponse,
                   const bodyHandler& onBody)
    : curl(curl), pool(pool), onResponse(onResponse), onBody(onBody) {
  auto h = pool.take();
  easy = h.easy;
  multiHandle = h.multi;
  wakeup = std::make_shared<multiWaker>(curl, multiHandle);
}

transfer::~transfer() {
  wakeup->forget();
  if (multiHandle != nullptr && easy != nullptr) curl.multi_remove_handle(multiHandle, easy);
  pool.give({easy, multiHandle});
  curl.slist_free_all(headers);
}

// Drops the headers libcurl would add by itself: only the caller's headers go out. False when
// the list cannot be built.
bool transfer::appendHeaders(const httpRequest& request) {
  for (const std::string& h : request.headers) headers = curl.slist_append(headers, h.c_str());
  headers = curl.slist_append(headers, "Expect:");
  headers = curl.slist_append(headers, "Accept:");
  return headers != nullptr;
}

void transfer::setRequestBody(const httpRequest& request) {
  curl.easy_setopt(easy, CURLOPT_POST, 1L);
  if (request.once) {
    // A body that libcurl reads once and cannot rewind: it cannot send the request again, and
    // the connection's death is the transfer's error (CURLE_SEND_FAIL_REWIND) instead.
    unsent = request.body;
    curl.easy_setopt(easy, CURLOPT_READFUNCTION, &transfer::bodyRead);
    curl.easy_setopt(easy, CURLOPT_READDATA, this);
    curl.easy_setopt(easy, CURLOPT_MAXAGE_CONN, onceMaxIdleSeconds);
  } else {
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
}

// The reply comes to this transfer's callbacks, decoded, with libcurl's own error text; and no
// signal is raised on the way.
void transfer::setReplyHandling() {
  // Asks for the body as it is, and has libcurl decode it, piece by piece, when a server
  // compresses it anyway: the caller always gets the bytes themselves.
  curl.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &transfer::headerLine);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &transfer::bodyPiece);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

result<> transfer::prepare(const httpRequest& request, CURLSH* share) {
  if (easy == nullptr || multiHandle == nullptr) return fail(notBuilt("cannot create transfer"));
  if (!appendHeaders(request)) return fail(notBuilt("cannot build request headers"));
  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setRequestBody(request);
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  setReplyHandling();
  if (share != nullptr) curl.easy_setopt(easy, CURLOPT_SHARE, share);
  if (request.timeout) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*request.timeout).count();
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<long long>(ms, 1)));
  }
  if (curl.multi_add_handle(multiHandle, easy) != CURLM_OK) {
    return fail(notBuilt("cannot start transfer"));
  }
  return {};
}

result<bool> transfer::perform() {
  int running = 0;
  CURLMcode mc = curl.multi_perform(multiHandle, &running);
  if (mc != CURLM_OK) return fail(fmt::format("HTTP transfer: {}", curl.multi_strerror(mc)));
  if (running != 0) return true;
  int left = 0;
  // The transfer's own result arrives only in this message; perform's CURLMcode covers just the
  // multi handle.
  while (CURLMsg* m = curl.multi_info_read(multiHandle, &left)) {
    if (m->msg == CURLMSG_DONE) code = m->data.result;
  }
  return false;
}

result<> transfer::outcome() const {
  if (redirected) return fail(std::string(redirectRefused));
  if (undecodable)
    return fail(fmt::format("reply in an encoding that cannot be decoded: {}", encoding));
  if (stopped && code == CURLE_WRITE_ERROR) return {};
  if (code == CURLE_URL_MALFORMAT) return fail(notBuilt("malformed request URL"));
  if (code != CURLE_OK) {
    std::string text = curl.easy_strerror(code);
    if (errorText[0] != '\0') text += fmt::format(": {}", errorText);
    return fail(error(std::move(text)).with(transportCode{int(code)}));
  }
  if (!responded) return fail("HTTP transfer ended without a response");
  return {};
}

// A final response's headers end with an empty line; interim (1xx) responses are passed over.
bool transfer::headersDone() {
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || responded) return true;
  responded = true;
  // A redirect is refused before its body is read, and its location is never contacted.
  if (isRedirect(status) && !location.empty()) {
    redirected = true;
    return false;
  }
  // Refused before its status is handed on: the body could only reach the caller as noise.
  if (!decodable(curl, encoding)) {
    undecodable = true;
    return false;
  }
  if (onResponse && !onResponse(int(status), contentType)) {
    stopped = true;
    return false;
  }
  return true;
}

void transfer::resumeBody() {
  bodyHeld = false;
  if (!bodyPaused) return;
  bodyPaused = false;
  // What libcurl kept reaches bodyPiece from within this call.
  curl.easy_pause(easy, CURLPAUSE_CONT);
}

size_t transfer::bodyRead(char* into, size_t size, size_t count, void* self) {
  auto* t = static_cast<transfer*>(self);
  std::size_t n = std::min(size * count, t->unsent.size());
  std::copy_n(t->unsent.data(), n, into);
  t->unsent.remove_prefix(n);
  return n;
}

size_t transfer::headerLine(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<transfer*>(self);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->location.clear();
    t->contentType.clear();
    t->encoding.clear();
    return n;
  }
  if (trim(line).empty()) return t->headersDone() ? n : 0;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (sameName(name, "location")) t->location = value;
  if (sameName(name, "content-type")) t->contentType = value;
  if (sameName(name, "content-encoding")) {
    // Repeated headers are one list.
    t->encoding += (t->encoding.empty() ? "" : ", ") + std::string(value);
  }
  return n;
}

size_t transfer::bodyPiece(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<transfer*>(self);
  std::size_t n = size * count;
  if (t->stopped || (!t->responded && !t->headersDone())) return 0;
  if (t->bodyHeld) {
    t->bodyPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // libcurl chooses its own piece sizes; a relay must hand on none larger than maxBodyPiece.
  for (std::size_t at = 0; t->onBody && at < n; at += maxBodyPiece) {
    if (!t->onBody(std::string_view(data + at, std::min(maxBodyPiece, n - at)))) {
      t->stopped = true;
      return 0;
    }
  }
  return n;
}

}  // namespace quorvex::server
