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
  output out = device.handle(text);
  if (out.hangup) {
    gone = true;
    return fail("device disconnected");
  }
  // Pieces that would arrive after the reply deadline wait for the next command.
  std::string late;
  clock::duration elapsed{};
  for (const auto& p : out.pieces) {
    elapsed += p.delay;
    (elapsed < clock::scaled(device::replyDeadline) && late.empty() ? buffer : late) += p.bytes;
  }
  std::string_view word = text.substr(0, text.find(' '));
  std::optional<result<json::value>> taken;
  while (!taken) {
    auto end = buffer.find('\n');
    if (end == std::string::npos) break;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    taken = judgeLine(word, line);
  }
  bool oversize = buffer.size() > device::largestBuffered;
  buffer += late;
  if (taken) return std::move(*taken);
  if (oversize) return fail("invalid device response size");
  return fail("device response timeout");
}

}  // namespace quorvex::emulator
