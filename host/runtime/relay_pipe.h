// The hand-over of one relayed reply from the thread that receives it to the tool's
// connection: the status and type first, then the body in pieces, with only a few pieces held
// at any time. The tool's side waits on the pipe and on the tool's socket together, so a tool
// that hangs up is noticed even while nothing arrives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/mutex.h"

namespace quorvex::runtime {

class relayPipe {
 public:
  // Pieces received and not yet written to the tool: enough to keep both sides busy, small
  // enough that a reply is never held whole.
  static constexpr std::size_t maxHeld = 4;

  struct head {
    int status = 0;
    std::string contentType;
  };
  enum class next { piece, end, clientGone };

  relayPipe();
  ~relayPipe();
  relayPipe(const relayPipe&) = delete;
  relayPipe& operator=(const relayPipe&) = delete;

  // The receiving side. Each answers false once the tool's side has let go.
  bool setHead(int status, std::string_view contentType);
  // Waits while maxHeld pieces are held, until ctx ends.
  bool push(std::string_view piece, const context::ptr& ctx);
  // The transfer is over, with its error when it failed. Called exactly once.
  void finish(std::optional<error> failed);
  // Wakes a push waiting for room, when its context ends.
  void wakeReceiver();

  // The tool's side; clientFd is the tool's socket (-1: not watched). The head, or nothing when
  // the transfer ended without one (failure() says why) or the tool hung up (clientGone set).
  std::optional<head> awaitHead(int clientFd, bool& clientGone);
  // The next piece into out, the end of the body, or the tool's hang-up.
  next awaitPiece(int clientFd, std::string& out);
  // The tool's side is done: the receiving side stops at its next call.
  void abandon();
  std::optional<error> failure() const;

 private:
  // Waits until ready() holds or the client hangs up; false on the hang-up.
  template <class Ready>
  bool awaitTool(int& clientFd, Ready&& ready);
  void wakeTool();

  int wake_[2] = {-1, -1};  // written to after every change the tool's side waits for
  mutable mutex mu_;
  std::condition_variable_any room_;
  std::optional<head> head_ GUARDED_BY(mu_);
  std::deque<std::string> held_ GUARDED_BY(mu_);
  bool finished_ GUARDED_BY(mu_) = false;
  std::optional<error> failed_ GUARDED_BY(mu_);
  bool abandoned_ GUARDED_BY(mu_) = false;
};

}  // namespace quorvex::runtime
