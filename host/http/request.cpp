/*
 * Lets a handler look at one parsed request and read its body at most once. Both readBody() forms
 * and discardBody() go through consume(), which decides whether there is a body, whether it can be
 * read and whether the connection must end afterwards. The header views point into the library's
 * request and must not outlive it.
 */
#include <algorithm>

#include "host/http/connection.h"
#include "host/http/httplib_checked.h"
#include "host/http/message.h"

namespace quorvex::http {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

request::request(const httplib::Request& r, const httplib::ContentReader* body, connection& conn)
    : r_(r), body_(body), conn_(conn) {}

const std::string& request::method() const { return r_.method; }
const std::string& request::path() const { return r_.path; }

std::optional<std::string_view> request::header(std::string_view name) const {
  auto it = r_.headers.find(std::string(name));
  if (it == r_.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::vector<std::string_view> request::headers(std::string_view name) const {
  std::vector<std::string_view> values;
  auto [from, to] = r_.headers.equal_range(std::string(name));
  for (auto it = from; it != to; ++it) values.emplace_back(it->second);
  return values;
}

bool request::hasBody() const {
  if (r_.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  auto length = header("Content-Length");
  // An empty or non-numeric length still counts as a body, so that consume() refuses it and ends
  // the connection.
  return length && *length != "0";
}

result<> request::consume(const std::function<bool(const char*, std::size_t)>& sink) {
  if (consumed_) return fail("http: request body already read");
  consumed_ = true;
  if (!hasBody()) return {};
  // If the body is not chunked, hasBody() was true only because a length exists, so *length below
  // has a value.
  auto length = header("Content-Length");
  bool chunked = r_.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  // Without a reader (methods that carry no body) or with a length the library would misread,
  // the body cannot be skipped reliably: end the connection instead.
  if (body_ == nullptr || (!chunked && !allDigits(*length))) {
    conn_.closeAfterResponse();
    return fail("http: request body cannot be read");
  }
  bool ok;
  if (r_.is_multipart_form_data()) {
    // The library only hands multipart bodies out in parts; nothing here accepts them.
    ok = (*body_)([](const httplib::MultipartFormData&) { return true; },
                  [](const char*, std::size_t) { return true; });
    if (ok) return fail("http: multipart bodies are not accepted");
  } else {
    ok = (*body_)([&](const char* data, std::size_t n) { return sink(data, n); });
  }
  if (!ok) {
    conn_.closeAfterResponse();
    return fail("http: request body could not be read");
  }
  return {};
}

result<std::string> request::readBody(std::size_t limit) {
  std::string out;
  bool tooLarge = false;
  auto r = consume([&](const char* data, std::size_t n) {
    // out never grows past limit, so the subtraction cannot wrap. With limit 16 and pieces of 10
    // and 7 bytes, the second exceeds the 6 left and the body counts as too large.
    if (!tooLarge && n <= limit - out.size()) {
      out.append(data, n);
    } else if (!tooLarge) {
      tooLarge = true;
      out.clear();
    }
    // Going on past the limit drains the rest, so the connection can still serve its next request.
    return true;
  });
  if (!r) return fail(r.error());
  if (tooLarge) return fail("http: request body too large");
  return out;
}

result<> request::readBody(const std::function<bool(std::string_view)>& fn) {
  bool stopped = false;
  auto r = consume([&](const char* data, std::size_t n) {
    stopped = !fn(std::string_view(data, n));
    return !stopped;
  });
  if (stopped) conn_.closeAfterResponse();
  return r;
}

// The result can be dropped: where the body could not be read, consume() has already marked the
// connection to close.
void request::discardBody() {
  if (consumed_) return;
  (void)consume([](const char*, std::size_t) { return true; });
}

}  // namespace quorvex::http
