// Requests and responses as the consoles' handlers see them, over the library's own types.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/context.h"
#include "host/common/error.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace quorvex::http {

class connection;

class request {
 public:
  request(const httplib::Request& r, const httplib::ContentReader* body, connection& conn);

  const std::string& method() const;
  // The path, percent-decoded, without the query.
  const std::string& path() const;
  // The first value of a header (names compare without regard to case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // Every value of a header, in arrival order.
  std::vector<std::string_view> headers(std::string_view name) const;

  // Whether the request announces a body (a Content-Length above zero, or chunked).
  bool hasBody() const;
  // Reads the whole body, at most limit bytes. A longer body fails with
  // "http: request body too large" once the rest has been read and dropped, so that the
  // connection stays in step for its next request. A body that cannot be read in time fails
  // and ends the connection after the response. Only the first call reads.
  result<std::string> readBody(std::size_t limit);
  // Reads the body in pieces as they arrive; fn returns false to stop (the connection then
  // ends after the response).
  result<> readBody(const std::function<bool(std::string_view)>& fn);
  // Drops a body that the handler left unread.
  void discardBody();

 private:
  result<> consume(const std::function<bool(const char*, std::size_t)>& sink);

  const httplib::Request& r_;
  const httplib::ContentReader* body_;
  connection& conn_;
  bool consumed_ = false;
};

// Writes the pieces of a streamed response.
class streamWriter {
 public:
  virtual ~streamWriter() = default;
  // Sends the bytes to the client at once; false when the client has gone or the server is
  // stopping.
  virtual bool write(std::string_view bytes) = 0;
  // Ends the response without its proper end, so that the client sees it cut short.
  virtual void abort() = 0;
};

class response {
 public:
  response(httplib::Response& r, connection& conn, context::ptr stopping);

  void setStatus(int status);
  int status() const;
  // Replaces every earlier value of the header.
  void setHeader(std::string_view name, std::string_view value);
  // Adds one more value (Set-Cookie).
  void addHeader(std::string_view name, std::string_view value);
  std::optional<std::string_view> header(std::string_view name) const;
  void setBody(std::string body, std::string_view contentType);
  const std::string& body() const;

  // The status and headers are sent when the handler returns; producer then runs on the
  // connection's thread and writes the body in chunks, each sent at once. It ends when the
  // producer returns, or early when a write fails.
  void stream(std::string_view contentType, std::function<void(streamWriter&)> producer);
  // The connection ends after this response.
  void closeConnection();
  // The client's socket, to watch for its hang-up while a reply is awaited. Never read from or
  // written to outside the connection.
  int clientSocket() const;

 private:
  httplib::Response& r_;
  connection& conn_;
  context::ptr stopping_;
};

}  // namespace quorvex::http
