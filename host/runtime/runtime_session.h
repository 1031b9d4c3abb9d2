// runtimeSession: the server's runtime session as the console knows it, and the count of the
// ends of connection.
#pragma once

#include <cstdint>
#include <string>

#include "host/common/clock.h"
#include "host/common/context.h"

namespace quorvex::runtime {

// It has no lock of its own: the console keeps it under its state lock (runtimeConsole::mu).
class runtimeSession {
 public:
  // No session at start: live exists, and has ended.
  runtimeSession();

  // The session that the server has created: its code and the secret of its polls.
  void open(std::string code, std::string secret);
  const std::string& sessionCode() const { return code_; }
  const std::string& pollSecret() const { return secret_; }

  // The phone has approved and the device is ACTIVE: a new live, until expires.
  void activate(clock::timePoint expires);
  clock::timePoint expires() const { return expires_; }
  bool expired(clock::timePoint t) const { return t > expires_; }
  // Alive exactly while a session is ACTIVE; relayed calls end with it.
  const context::ptr& live() const { return live_; }

  // An end of connection: live ends and generation rises. An operation records the generation
  // at its start and acts on its results only while it is unchanged, so a stop or an unplug
  // always wins.
  void end();
  std::uint64_t generation() const { return generation_; }

 private:
  std::string code_;
  std::string secret_;
  clock::timePoint expires_;
  context::ptr live_;
  std::uint64_t generation_ = 0;
};

}  // namespace quorvex::runtime
