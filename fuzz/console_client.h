// A raw client for the console admission fuzzer: sends bytes to 127.0.0.1 and collects what
// comes back until the server closes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvex::fuzz {

// Connects to 127.0.0.1:port, sends the request (then ends the sending side) while reading the
// reply, and returns everything read until the server closed; the system's error when no
// connection could be made. Sending and reading interleave, so a long reply never blocks a long
// request.
std::expected<std::string, std::string> exchange(int port, std::string_view request);

}  // namespace quorvex::fuzz
