#include "host/device/board.h"

#include "host/device/commands.h"

namespace quorvex::device {
namespace {

std::string_view commandWord(std::string_view text) { return text.substr(0, text.find(' ')); }

// Replies carry no request identifier, so the reply type is what keeps an unsolicited status or
// pairing line from answering the wrong command.
bool typeAccepted(std::string_view word, std::string_view type) {
  if (word == cmd::hello || word == cmd::status) return type == "status" || type == "error";
  if (word == cmd::pairStart) return type == "pair" || type == "error";
  return true;
}

}  // namespace

std::optional<result<json::value>> judgeLine(std::string_view word, std::string_view line) {
  // Device text is outside input: a file name in Latin-1 or a lone surrogate escape must not
  // make a reply unreadable, so what cannot be decoded shows as U+FFFD.
  auto parsed = json::parse(line, {.mode = json::numbers::loose, .replaceInvalid = true});
  if (!parsed || !parsed->value.isObject()) return std::nullopt;
  json::value& reply = parsed->value;
  const std::string type = reply.text("type");
  if (type == "event" || type == "boot") return std::nullopt;
  if (!typeAccepted(word, type)) return std::nullopt;
  if (const json::value* e = reply.find("error"); e != nullptr && e->isString()) {
    return fail("device: " + *e->asString());
  }
  return std::move(reply);
}

result<json::value> Board::command(const context::ptr& ctx, std::string_view text) {
  if (text.size() > largestCommand) return fail("command exceeds device frame limit");
  // A line feed would end the frame early: the device would take the rest as a second command,
  // and its reply would answer the next one.
  if (text.find('\n') != std::string_view::npos) return fail(lineFeedInCommand);
  std::string frame(text);
  frame += '\n';
  if (auto written = port->write(frame); !written) return std::unexpected(written.error());

  const clock::timePoint deadline = clock::now() + clock::scaled(replyDeadline);
  const std::string_view word = commandWord(text);
  char chunk[readChunk];
  for (;;) {
    // The port's short read time-out bounds how long a cancellation waits to be seen.
    if (auto ended = ctx->err()) return std::unexpected(*ended);
    if (clock::now() >= deadline) return fail("device response timeout");
    if (std::size_t lf = buffer.find('\n'); lf != std::string::npos) {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      if (auto reply = judgeLine(word, line)) return std::move(*reply);
      continue;
    }
    auto got = port->read(chunk, sizeof chunk);
    if (!got) return std::unexpected(got.error());
    buffer.append(chunk, *got);
    // Left in the buffer on purpose: later commands fail the same way until a line feed comes.
    if (buffer.size() > largestBuffered) return fail("invalid device response size");
  }
}

void Board::close() {
  if (port) port->close();
}

result<> waitBound(const context::ptr& ctx, runtimeBoard& board, std::string_view wanted,
                   clock::duration timeout) {
  const clock::timePoint deadline = clock::now() + timeout;  // already scaled by the caller
  while (clock::now() < deadline) {
    auto reply = board.command(ctx, cmd::status);
    if (!reply) return std::unexpected(reply.error());
    if (reply->text("status") == wanted) return {};
    if (reply->flag("storage_locked")) return fail("device storage locked");
    // Sleeping past the deadline would only delay the time-out.
    auto slept =
        ctx->sleepFor(std::min(clock::scaled(statusPollInterval), deadline - clock::now()));
    if (!slept) return slept;
  }
  return fail("physical confirmation timed out");
}

}  // namespace quorvex::device
