#include "dev/service/answer_writer.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace quorvex::service {
namespace {

// gzip, written a piece at a time: each piece is flushed, so that a stream's events can be
// decoded as they arrive.
class gzipWriter {
 public:
  gzipWriter() {
    // 15 window bits, +16 for the gzip wrapper.
    ready = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~gzipWriter() {
    if (ready) deflateEnd(&z);
  }
  gzipWriter(const gzipWriter&) = delete;
  gzipWriter& operator=(const gzipWriter&) = delete;

  std::string piece(std::string_view in, bool last) {
    std::string out;
    if (!ready) return out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    char buffer[16384];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  }

 private:
  z_stream z{};
  bool ready = false;
};

// One answer being written. The library calls write() once the headers are out and release()
// when it is done with the response, whatever happened.
class answerRun {
 public:
  answerRun(service::state& s, std::size_t call, providerReply answer, providerControl control)
      : s(s), call(call), answer(std::move(answer)), control(std::move(control)) {}

  // Sized answers are sent chunked once compressed: their length is known only at the end.
  bool streamed() const { return answer.streamed() || gzip; }
  std::size_t length() const { return answer.length(); }

  // Writes every piece in one go; false ends the connection without finishing the answer.
  bool write(httplib::DataSink& sink) {
    std::size_t total = answer.pieces();
    for (std::size_t i = 0;; ++i) {
      if (reaches(control.cutAfter, i, total)) return end("cut");
      if (reaches(control.stallAfter, i, total)) return stall(sink);
      if (i == total) break;
      if (i > 0 && paused()) return end("stopped");
      std::string piece = answer.piece(i);
      std::size_t bytes = piece.size();
      if (gzip) piece = gzip->piece(piece, false);
      if (piece.empty()) continue;  // an empty chunk would end the stream
      clock::timePoint at = clock::now();
      if (!sink.write(piece.data(), piece.size())) return end("client_gone");
      if (counted(bytes, at)) return end("stopped");
    }
    if (gzip) {
      std::string last = gzip->piece("", true);
      if (!sink.write(last.data(), last.size())) return end("client_gone");
    }
    if (streamed()) sink.done();
    return true;
  }

  void release(bool success) {
    std::lock_guard lock(s.mu);
    providerCall& c = s.providerCalls.at(call);
    c.ending = success ? "complete" : (ending.empty() ? "client_gone" : ending);
    s.changed.notify_all();
  }

 private:
  // A cut or stall after n pieces; one beyond the answer applies after its last piece.
  static bool reaches(int n, std::size_t i, std::size_t total) {
    return n >= 0 && std::min(std::size_t(n), total) == i;
  }

  bool end(std::string why) {
    ending = std::move(why);
    return false;
  }

  // Waits out the pacing; true when the service stops meanwhile.
  bool paused() {
    if (control.pacing <= clock::duration::zero()) return false;
    std::unique_lock lock(s.mu);
    return clock::waitFor(s.changed, lock, control.pacing,
                          [&]() REQUIRES(s.mu) { return s.stopping; });
  }

  // Counts a written piece in the call's record; true when the service is stopping.
  bool counted(std::size_t bytes, clock::timePoint writtenAt) {
    std::lock_guard lock(s.mu);
    providerCall& c = s.providerCalls.at(call);
    ++c.pieces;
    c.bytes += bytes;
    if (c.pieceTimes.size() < timedPieces) c.pieceTimes.push_back(writtenAt);
    s.changed.notify_all();
    return s.stopping;
  }

  // Sends nothing more until the client closes or the service stops. The socket is polled, so
  // this waits in real time whatever the clock.
  bool stall(httplib::DataSink& sink) {
    while (sink.is_writable()) {
      std::unique_lock lock(s.mu);
      if (s.changed.wait_for(lock, stallPoll, [&]() REQUIRES(s.mu) { return s.stopping; })) {
        return end("stopped");
      }
    }
    return end("client_gone");
  }

  service::state& s;
  const std::size_t call;
  const providerReply answer;
  const providerControl control;
  const std::unique_ptr<gzipWriter> gzip =
      control.encoding == "gzip" ? std::make_unique<gzipWriter>() : nullptr;
  std::string ending;  // set by write(), read by release(): the library calls them in turn
};

}  // namespace

void writeAnswer(service::state& s, std::size_t call, providerReply answer,
                 const providerControl& control, httplib::Response& res) {
  res.status = answer.status;
  if (!control.encoding.empty()) res.set_header("Content-Encoding", control.encoding);
  std::string type = answer.contentType;
  auto run = std::make_shared<answerRun>(s, call, std::move(answer), control);
  auto release = [run](bool success) { run->release(success); };
  if (run->streamed()) {
    res.set_chunked_content_provider(
        type, [run](std::size_t, httplib::DataSink& sink) { return run->write(sink); }, release);
  } else {
    res.set_content_provider(
        run->length(), type,
        [run](std::size_t, std::size_t, httplib::DataSink& sink) { return run->write(sink); },
        release);
  }
}

}  // namespace quorvex::service
