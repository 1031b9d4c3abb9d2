// The control actions, shared by the files that implement them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/emulator/pty_server.h"
#include "dev/emulator/tolva.h"

namespace quorvex::emulator::controls {

struct request {
  std::string_view rest;  // everything after the word
  tolva& device;
  ptyServer* server;
};

// A whole non-negative decimal number.
std::optional<long long> number(std::string_view text);
// The first word and the rest after one blank.
std::pair<std::string_view, std::string_view> cut(std::string_view text);
std::string okWith(std::string_view detail);

// Device state: BOOT, storage, status fields, stored items, inspection.
std::string press(request& r);
std::string queuePress(request& r);
std::string autoPress(request& r);
std::string await(request& r);
std::string waiting(request& r);
std::string lock(request& r);
std::string unlock(request& r);
std::string reset(request& r);
std::string set(request& r);
std::string drop(request& r);
std::string restore(request& r);
std::string profiles(request& r);
std::string packages(request& r);
std::string usbDrop(request& r);
std::string usbResult(request& r);
std::string product(request& r);
std::string state(request& r);
std::string received(request& r);

// Output faults and the pseudo-terminal.
std::string noise(request& r);
std::string event(request& r);
std::string banner(request& r);
std::string send(request& r);
std::string split(request& r);
std::string late(request& r);
std::string silence(request& r);
std::string oversize(request& r);
std::string disappear(request& r);
std::string unplug(request& r);
std::string replug(request& r);
std::string path(request& r);

}  // namespace quorvex::emulator::controls
