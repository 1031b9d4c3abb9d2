#include "dev/emulator/in_process_board.h"

namespace quorvex::emulator {

std::optional<result<json::value>> judgeLine(std::string_view word, std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->value.isObject()) return std::nullopt;
  const json::value& reply = parsed->value;
  std::string type = reply.text("type");
  if (type == "event" || type == "boot") return std::nullopt;
  if ((word == "HELLO" || word == "STATUS") && type != "status" && type != "error") {
    return std::nullopt;
  }
  if (word == "PAIR_START" && type != "pair" && type != "error") return std::nullopt;
  if (const std::string* text = reply.find("error") ? reply.find("error")->asString() : nullptr) {
    return fail("device: " + *text);
  }
  return reply;
}

result<json::value> inProcessBoard::command(std::string_view text) {
  std::lock_guard lock(serial);
  if (text.size() > device::largestCommand) return fail("command exceeds device frame limit");
  if (gone) return fail("device disconnected");
  for (auto& a : unread) a.late = false;  // it has all arrived by now
  output out = device.handle(text);
  if (out.hangup) {
    gone = true;
    return fail("device disconnected");
  }
  clock::duration elapsed{};
  for (auto& p : out.pieces) {
    elapsed += p.delay;
    unread.push_back({std::move(p.bytes), elapsed >= clock::scaled(device::replyDeadline)});
  }
  std::string_view word = text.substr(0, text.find(' '));
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (auto taken = judgeLine(word, line)) return std::move(*taken);
      continue;
    }
    if (unread.empty() || unread.front().late) return fail("device response timeout");
    buffer += unread.front().bytes;
    unread.pop_front();
    if (buffer.size() > device::largestBuffered) return fail("invalid device response size");
  }
}

}  // namespace quorvex::emulator
