// deviceObservation: what the console last saw of the device's list and of a file copied onto
// its disk, which tells a STATUS reply's news from what the console knows already.
#pragma once

#include <optional>
#include <string>

#include "host/device/commands.h"
#include "host/runtime/runtime_state.h"

namespace quorvex::runtime {

// No lock of its own: the console holds it under mu, beside the state it updates.
class deviceObservation {
 public:
  // The list's generation is known to be g: a connection's first reply, an operation's own
  // change of the list.
  void setGeneration(std::optional<double> g) { generation_ = g; }
  // Whether st reports a list generation other than the known one.
  bool listChanged(const device::deviceStatus& st) const;
  // Whether st reports another state, file or name of the copied file than the known ones.
  bool importChanged(const device::deviceStatus& st) const;
  // st has been taken in: its list generation (when it has one) and its import become known.
  void record(const device::deviceStatus& st);

 private:
  std::optional<double> generation_;
  std::string importState_;
  std::string importID_;
  std::string importName_;
};

// The page's state once the copied file has reached st's import state.
void applyImportOutcome(runtimeState& state, const device::deviceStatus& st);

}  // namespace quorvex::runtime
