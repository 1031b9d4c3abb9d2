/*
 * Runs a command on the emulated device and reads the output as a link would, but without waiting.
 * Pieces queue in unread, move one at a time into buffer and are judged line by line until one
 * answers; what is left over stays for the next command.
 */
#include "dev/emulator/in_process_board.h"

namespace quorvex::emulator {

result<json::value> inProcessBoard::command(const context::ptr& ctx, std::string_view text) {
  if (auto ended = ctx->err()) return std::unexpected(*ended);
  std::lock_guard lock(serial);
  if (text.size() > device::largestCommand) return fail("command exceeds device frame limit");
  if (text.find('\n') != std::string_view::npos) return fail(device::lineFeedInCommand);
  if (gone) return fail("device disconnected");
  for (auto& a : unread) a.late = false;  // it has all arrived by now
  output out = device.handle(text);
  if (out.hangup) {
    gone = true;
    return fail("device disconnected");
  }
  clock::duration elapsed{};
  for (auto& p : out.pieces) {
    // Delays add up: with a 5 s deadline, two pieces of 3 s each make the first on time and the
    // second late.
    elapsed += p.delay;
    unread.push_back({std::move(p.bytes), elapsed >= clock::scaled(device::replyDeadline)});
  }
  std::string_view word = text.substr(0, text.find(' '));
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (auto taken = device::judgeLine(word, line)) return std::move(*taken);
      // A line that is passed over may have another complete one behind it, so buffer is searched
      // again before more is read.
      continue;
    }
    if (unread.empty() || unread.front().late) return fail("device response timeout");
    buffer += unread.front().bytes;
    unread.pop_front();
    if (buffer.size() > device::largestBuffered) return fail("invalid device response size");
  }
}

}  // namespace quorvex::emulator
