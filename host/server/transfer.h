// One libcurl transfer driven through the multi interface, with its callbacks and outcome.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/common/mutex.h"
#include "host/server/curl_library.h"
#include "host/server/http_client.h"

namespace quorvex::server {

// Wakes a transfer's curl_multi_poll from another thread until the transfer is gone.
class multiWaker {
 public:
  multiWaker(const curlLibrary& curl, CURLM* multi) : curl(curl), multi(multi) {}
  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl.multi_wakeup(multi);
  }
  void forget() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }

 private:
  const curlLibrary& curl;
  mutex mu;  // a leaf: curl_multi_wakeup takes no lock of ours
  CURLM* multi GUARDED_BY(mu);
};

// The easy and multi handles of finished transfers, kept for the next ones: making them anew
// costs a socket pair and a dozen system calls every time. Safe for concurrent use.
class handlePool {
 public:
  struct handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  explicit handlePool(const curlLibrary& curl) : curl(curl) {}
  ~handlePool();
  handlePool(const handlePool&) = delete;
  handlePool& operator=(const handlePool&) = delete;

  // Kept handles, or new ones (null where libcurl could not make them).
  handles take();
  // Handles whose transfer has been removed from its multi handle: reset and kept, up to a
  // number; the rest are cleaned up.
  void give(handles h);

 private:
  const curlLibrary& curl;
  mutex mu;  // a leaf
  std::vector<handles> idle GUARDED_BY(mu);
};

class transfer {
 public:
  transfer(const curlLibrary& curl, handlePool& pool, const responseHandler& onResponse,
           const bodyHandler& onBody);
  ~transfer();
  transfer(const transfer&) = delete;
  transfer& operator=(const transfer&) = delete;

  // Sets the request up; the request must outlive the transfer.
  result<> prepare(const httpRequest& request, CURLSH* share);
  std::shared_ptr<multiWaker> waker() const { return wakeup; }
  CURLM* multi() const { return multiHandle; }
  // Runs what can run now; true while the transfer goes on.
  result<bool> perform();
  // The finished transfer's result.
  result<> outcome() const;
  // While held, the body waits in libcurl (the transfer pauses at its first byte) until resumed:
  // for a caller that takes the reply's head and its body at different moments.
  void holdBody() { bodyHeld = true; }
  void resumeBody();

 private:
  static size_t bodyRead(char* into, size_t size, size_t count, void* self);
  static size_t headerLine(char* data, size_t size, size_t count, void* self);
  static size_t bodyPiece(char* data, size_t size, size_t count, void* self);
  bool headersDone();
  // The steps of prepare.
  bool appendHeaders(const httpRequest& request);
  void setRequestBody(const httpRequest& request);
  void setReplyHandling();

  const curlLibrary& curl;
  handlePool& pool;
  const responseHandler& onResponse;
  const bodyHandler& onBody;
  CURL* easy = nullptr;
  CURLM* multiHandle = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<multiWaker> wakeup;
  char errorText[CURL_ERROR_SIZE] = {};
  std::string_view unsent;   // of a request sent once: what the read callback has still to give
  std::string location;      // of the response being read
  std::string contentType;   // of the response being read
  std::string encoding;      // its Content-Encoding
  bool responded = false;    // onResponse has been called
  bool redirected = false;   // stopped at a redirect reply
  bool stopped = false;      // a handler asked to stop
  bool undecodable = false;  // stopped at a reply in an encoding libcurl cannot decode
  bool bodyHeld = false;     // the body is to wait
  bool bodyPaused = false;   // it does: libcurl keeps what it had to hand over
  CURLcode code = CURLE_OK;
};

}  // namespace quorvex::server
