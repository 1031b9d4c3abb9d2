// Round trips of the device line protocol over a real pseudo-terminal to the emulator.
#include <benchmark/benchmark.h>

#include "dev/emulator/pty_server.h"
#include "host/device/board.h"

namespace quorvex {
namespace {

void statusRoundTrip(benchmark::State& state) {
  emulator::tolva device;
  auto server = emulator::ptyServer::start(device);
  if (!server) {
    state.SkipWithError(server.error().text().c_str());
    return;
  }
  auto board = device::openBoard((*server)->path());
  if (!board) {
    state.SkipWithError(board.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto reply = (*board)->command(context::background(), "STATUS");
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(statusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
