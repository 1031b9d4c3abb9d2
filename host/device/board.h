// The open link to one Tolva and its line protocol: one command line out, one JSON reply back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/json.h"
#include "host/device/serial_port.h"

namespace quorvex::device {

using namespace std::chrono_literals;

// Line-protocol limits and waits.
inline constexpr std::size_t largestCommand = 6142;
inline constexpr clock::duration replyDeadline = 5s;
inline constexpr std::size_t readChunk = 512;
inline constexpr std::size_t largestBuffered = 16384;
inline constexpr clock::duration statusPollInterval = 500ms;
// Refusal of a command text that holds a line feed (a plain argument such as a --switch id).
inline constexpr const char* lineFeedInCommand = "command contains a line feed";

// The one-operation interface through which a device is driven; an emulator may stand in.
class runtimeBoard {
 public:
  virtual ~runtimeBoard() = default;
  // Sends one command and returns its reply object, or "device: <text>" for an error reply.
  // Ends early with ctx's error when ctx is canceled or its deadline passes; a reply that
  // arrives later is passed over by the next command, as any stale line is.
  virtual result<json::value> command(const context::ptr& ctx, std::string_view text) = 0;
};

// Not thread-safe: one command at a time. Callers that share a Board serialise its use.
class Board final : public runtimeBoard {
 public:
  explicit Board(std::unique_ptr<serialPort> port) : port(std::move(port)) {}
  ~Board() override { close(); }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  result<json::value> command(const context::ptr& ctx, std::string_view text) override;
  // Closes the port; later commands fail with the port's error.
  void close();

 private:
  std::unique_ptr<serialPort> port;
  std::string buffer;  // received and not yet consumed; kept across commands, never reset
};

// The reply (or device error) that one complete line gives a command of this word, or nothing
// when the line is passed over (noise, events, boot lines, replies of another type).
std::optional<result<json::value>> judgeLine(std::string_view word, std::string_view line);

// Opens a port and confirms with HELLO that a Tolva answers; on failure nothing stays open.
result<std::unique_ptr<Board>> openBoard(const std::string& path);

// Polls STATUS every 500 ms (scaled) until `status` equals wanted: "device storage locked" when
// the device reports its storage locked, "physical confirmation timed out" when the time-out
// passes. The time-out is the caller's named duration and is used as given, so callers pass it
// through clock::scaled(), as they do for every wait they start. A canceled ctx ends the wait at
// once with ctx's error.
result<> waitBound(const context::ptr& ctx, runtimeBoard& board, std::string_view wanted,
                   clock::duration timeout);

}  // namespace quorvex::device
