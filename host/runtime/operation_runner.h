// operationRunner: one device operation at a time (authorization, import, removal), each a task
// that holds the device link to its end and acts on its results only while its connection lasts.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/common/context.h"
#include "host/common/error.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

class operationRunner {
 public:
  explicit operationRunner(runtimeConsole& c) : c_(c) {}

  struct operation {
    context::ptr ctx;  // ends at an end of connection, the limit or the console's stop
    std::uint64_t generation = 0;
  };
  // Ends the connection with message and enters phaseName; fails while another operation runs,
  // the device is not ready or the tools' original settings cannot be put back.
  result<operation> begin(std::string_view phaseName, std::string_view message) EXCLUDES(c_.mu);
  // The operation of generation is over: unless an end of connection took over meanwhile, a
  // failure ends the connection and shows why.
  void finish(std::uint64_t generation, const result<>& outcome) EXCLUDES(c_.mu);
  // The end of an operation's task: its context cancelled while it is current, then finish.
  void end(const operation& op, const result<>& outcome) EXCLUDES(c_.mu);

 private:
  runtimeConsole& c_;
};

using operation = operationRunner::operation;

}  // namespace quorvex::runtime
