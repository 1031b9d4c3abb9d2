// The runtime console's own costs: one maintenance tick against a device on a pseudo-terminal,
// and one state snapshot as the page reads it every second.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "dev/emulator/pty_server.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/maintenance_task.h"
#include "host/runtime/runtime_console.h"

namespace quorvex {
namespace {

struct consoleOnDevice {
  consoleOnDevice() : device(), home(std::filesystem::temp_directory_path() / "quorvex-bench") {
    std::filesystem::create_directories(home);
    server = emulator::ptyServer::start(device);
    if (!server) return;
    runtime::runtimeOps ops = runtime::systemOps();
    std::string path = (*server)->path();
    ops.candidates = [path]() -> result<std::vector<std::string>> {
      return std::vector<std::string>{path};
    };
    auto made = runtime::newRuntimeConsole(home.string(), "", ops);
    if (made) console = std::move(*made);
  }

  emulator::tolva device;
  std::filesystem::path home;
  result<std::unique_ptr<emulator::ptyServer>> server = fail("not started");
  std::unique_ptr<runtime::runtimeConsole> console;
};

void maintenanceTick(benchmark::State& state) {
  consoleOnDevice c;
  if (!c.console || !c.console->devices().connect()) {
    state.SkipWithError("no console on the emulated device");
    return;
  }
  auto run = context::background();
  long long second = 1;  // never a heartbeat or reconnect second: the tick of an idle minute
  for (auto _ : state) {
    c.console->maintenance().tick(run, clock::now(), second);
    second = second % 9 + 1;
  }
}
BENCHMARK(maintenanceTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

void stateSnapshot(benchmark::State& state) {
  consoleOnDevice c;
  if (!c.console || !c.console->devices().connect()) {
    state.SkipWithError("no console on the emulated device");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(json::write(toJSON(c.console->snapshot())));
}
BENCHMARK(stateSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
