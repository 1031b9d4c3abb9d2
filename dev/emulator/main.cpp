// tolva-emulator: serves the emulated Tolva on a pseudo-terminal, driven by control lines.
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dev/emulator/control.h"
#include "dev/emulator/control_socket.h"
#include "dev/emulator/pty_server.h"
#include "host/common/clock.h"
#include "host/common/files.h"
#include "host/common/mutex.h"

namespace {

using namespace quorvex;
using namespace quorvex::emulator;

// Goes to standard output for --help and to standard error after an unknown flag; a missing or bad
// value gets a one-line message without it.
constexpr std::string_view usage = R"(usage: tolva-emulator [flags]

Serves an emulated Tolva on a pseudo-terminal. The first line on standard output is the slave
path to give the host as --port. Control lines (see dev/emulator/README.md) are read from
standard input, answered on standard output, and, with --control, on a unix socket.

  --status bound|unbound  start paired with the demo profile (default) or unpaired
  --locked                start with the TF storage locked
  --product NAME          product reported by HELLO and STATUS (default QUORVEX)
  --device-id ID          device identifier (default tolva-emulator-0001)
  --auto-press MS         press BOOT MS milliseconds after each confirmation wait starts
  --control SOCKET        also serve control lines on this unix socket; end of file on
                          standard input then no longer ends the emulator
  --link PATH             keep PATH as a symbolic link to the current slave path
  --trust-key FILE        PEM public key that imported configurations must be signed with
                          (default: the development trust key, dev/keys/development-trust.pem)
  -h, --help              this text

Durations (auto-press, late replies, the import lapse) are divided by
QUORVEX_TEST_TIME_SCALE when it is set.
)";

// What the command line asks for: device is handed to the tolva as a whole, the rest is used by
// main. An empty string means that the flag was not given, while autoPress is optional so that 0
// can be told from absent.
struct options {
  settings device;
  std::optional<long long> autoPress;
  std::string controlPath;
  std::string link;
  std::string trustKeyFile;
};

bool takesValue(const std::string& flag) {
  return flag == "--status" || flag == "--product" || flag == "--device-id" ||
         flag == "--auto-press" || flag == "--control" || flag == "--link" || flag == "--trust-key";
}

// Sets what flag's value says; false with a message on stderr for a value it does not take.
bool setValue(options& o, const std::string& flag, const std::string& v) {
  if (flag == "--status" && (v == "bound" || v == "unbound")) {
    o.device.bound = v == "bound";
  } else if (flag == "--product") {
    o.device.product = v;
  } else if (flag == "--device-id") {
    o.device.deviceId = v;
  } else if (flag == "--auto-press" && v.find_first_not_of("0123456789") == std::string::npos &&
             !v.empty()) {
    o.autoPress = std::stoll(v);
  } else if (flag == "--control") {
    o.controlPath = v;
  } else if (flag == "--link") {
    o.link = v;
  } else if (flag == "--trust-key") {
    o.trustKeyFile = v;
  } else {
    std::cerr << "tolva-emulator: bad value for " << flag << ": " << v << "\n";
    return false;
  }
  return true;
}

// Parses the flags; nullopt with a message on stderr for a bad command line.
std::optional<options> parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--locked") {
      o.device.locked = true;
      continue;
    }
    if (!takesValue(flag)) {
      std::cerr << "tolva-emulator: unknown flag " << flag << "\n" << usage;
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      std::cerr << "tolva-emulator: " << flag << " needs a value\n";
      return std::nullopt;
    }
    if (!setValue(o, flag, argv[++i])) return std::nullopt;
  }
  return o;
}

quorvex::mutex quitMu;  // a leaf, as is outMu below
// The _any variant, because std::condition_variable waits only on a std::unique_lock of
// std::mutex.
std::condition_variable_any quitCv;
// Never cleared once set, so a request made before main reaches its wait still ends the program.
bool quitting GUARDED_BY(quitMu) = false;

// May be called from several threads and more than once. The flag is set under quitMu so that the
// notification cannot fall between main's check of it and its sleep.
void requestQuit() {
  std::lock_guard lock(quitMu);
  quitting = true;
  quitCv.notify_all();
}

bool askedForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") return true;
  }
  return false;
}

// Reads --trust-key's file into the device's settings; false with a message when it cannot.
bool readTrustKey(options& o) {
  if (o.trustKeyFile.empty()) return true;
  auto key = quorvex::files::readFile(o.trustKeyFile);
  if (!key || !key->exists) {
    std::cerr << "tolva-emulator: trust key: "
              << (key ? o.trustKeyFile + ": no such file" : key.error().text()) << "\n";
    return false;
  }
  o.device.trustKey = std::move(key->bytes);
  return true;
}

// SIGINT and SIGTERM are taken by one thread's sigwait: every thread inherits the mask.
sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return signals;
}

using answerer = std::function<std::string(std::string_view, bool&)>;

// Control lines on standard input, each answered on a line of its own; its end quits unless a
// control socket serves as well.
void serveStandardInput(quorvex::mutex& outMu, answerer answer, bool stdinEnds) {
  std::thread([&outMu, answer = std::move(answer), stdinEnds] {
    std::string line;
    while (std::getline(std::cin, line)) {
      bool quit = false;
      std::string reply = answer(line, quit);
      {
        std::lock_guard lock(outMu);
        std::cout << reply << std::endl;
      }
      if (quit) requestQuit();
    }
    if (stdinEnds) requestQuit();
  }).detach();
}

void quitOnSignal(sigset_t signals) {
  std::thread([signals] {
    int which = 0;
    sigwait(&signals, &which);
    requestQuit();
  }).detach();
}

void awaitQuit() {
  std::unique_lock lock(quitMu);
  quitCv.wait(lock, []() REQUIRES(quitMu) { return quitting; });
}

// Serves the device on a pseudo-terminal, which is never freed (see main); nullptr with a
// message when no terminal can be had.
ptyServer* servePty(tolva& device, const std::string& link) {
  auto server = ptyServer::start(device, link);
  if (!server) {
    std::cerr << "tolva-emulator: " << server.error().text() << "\n";
    return nullptr;
  }
  return server->release();
}

// The answer to each control line, from whichever source it came.
answerer answerOn(tolva& device, ptyServer& pty) {
  return [device = &device, pty = &pty](std::string_view line, bool& quit) {
    controlResult r = control(line, *device, pty);
    quit = r.quit;
    return r.answer;
  };
}

// The control socket that --control asks for; nullptr with a message when it cannot listen.
std::unique_ptr<controlSocket> listenForControl(const std::string& path, const answerer& answer) {
  auto listening = controlSocket::listen(path, answer, requestQuit);
  if (!listening) {
    std::cerr << "tolva-emulator: " << listening.error().text() << "\n";
    return nullptr;
  }
  return std::move(*listening);
}

}  // namespace

int main(int argc, char** argv) {
  quorvex::clock::useEnvironmentScale();  // a development program: tests speed it up
  if (askedForHelp(argc, argv)) {
    std::cout << usage;
    return 0;
  }
  auto parsed = parse(argc, argv);
  if (!parsed) return 2;
  options o = *parsed;
  if (!readTrustKey(o)) return 1;
  const sigset_t signals = blockStopSignals();

  // Both live until _Exit: detached control threads may still hold them.
  auto* device = new tolva(o.device);
  if (o.autoPress) device->setAutoPress(std::chrono::milliseconds(*o.autoPress));
  ptyServer* pty = servePty(*device, o.link);
  if (!pty) return 1;
  answerer answer = answerOn(*device, *pty);
  std::unique_ptr<controlSocket> socket;
  if (!o.controlPath.empty()) {
    socket = listenForControl(o.controlPath, answer);
    if (!socket) return 1;
  }

  // The path line also tells a test that the control socket is listening.
  static quorvex::mutex outMu;  // one line at a time on the standard output
  {
    std::lock_guard lock(outMu);
    std::cout << pty->path() << std::endl;
  }
  serveStandardInput(outMu, answer, o.controlPath.empty());
  quitOnSignal(signals);
  awaitQuit();
  socket.reset();
  pty->unplug();  // removes the link
  std::cout.flush();
  std::_Exit(0);
}
