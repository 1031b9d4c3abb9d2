/*
 * Fills in the library's response, either with a whole body or with a producer that writes it in
 * pieces. stream() only stores the producer, which runs when the library sends the response, so
 * whatever it captures must live until then. Its pieces pass through a sinkWriter, which refuses
 * them after a failure, an abort or the server's stop.
 */
#include "host/http/connection.h"
#include "host/http/httplib_checked.h"
#include "host/http/message.h"

namespace quorvex::http {
namespace {

class sinkWriter : public streamWriter {
 public:
  sinkWriter(httplib::DataSink& sink, const context::ptr& stopping)
      : sink_(sink), stopping_(stopping) {}

  bool write(std::string_view bytes) override {
    // Stopping does not set failed_, so a producer that returns because of it still ends the body
    // through sink.done().
    if (failed_ || stopping_->done()) return false;
    // In chunked coding a chunk of size zero marks the end of the body.
    if (bytes.empty()) return true;
    failed_ = !sink_.write(bytes.data(), bytes.size());
    return !failed_;
  }
  void abort() override { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  httplib::DataSink& sink_;
  const context::ptr& stopping_;
  bool failed_ = false;
};

}  // namespace

response::response(httplib::Response& r, connection& conn, context::ptr stopping)
    : r_(r), conn_(conn), stopping_(std::move(stopping)) {}

void response::setStatus(int status) { r_.status = status; }
int response::status() const { return r_.status; }

void response::setHeader(std::string_view name, std::string_view value) {
  r_.headers.erase(std::string(name));
  addHeader(name, value);
}

void response::addHeader(std::string_view name, std::string_view value) {
  r_.set_header(std::string(name), std::string(value));
}

std::optional<std::string_view> response::header(std::string_view name) const {
  auto it = r_.headers.find(std::string(name));
  if (it == r_.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

void response::setBody(std::string body, std::string_view contentType) {
  r_.body = std::move(body);
  if (!contentType.empty()) setHeader("Content-Type", contentType);
}

const std::string& response::body() const { return r_.body; }

void response::stream(std::string_view contentType, std::function<void(streamWriter&)> producer) {
  conn_.streaming();
  r_.body.clear();
  // The call below adds its own Content-Type, and an earlier one would be sent beside it.
  r_.headers.erase("Content-Type");
  r_.set_chunked_content_provider(
      std::string(contentType),
      [producer = std::move(producer), stopping = stopping_](std::size_t, httplib::DataSink& sink) {
        sinkWriter out(sink, stopping);
        producer(out);
        // Without done() the chunked body lacks its end mark, so the client can tell it was cut
        // off.
        if (out.failed()) return false;
        sink.done();
        return true;
      });
}

int response::clientSocket() const { return conn_.fd(); }

void response::closeConnection() {
  conn_.closeAfterResponse();
  setHeader("Connection", "close");
}

}  // namespace quorvex::http
