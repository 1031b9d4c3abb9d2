// Runs the tolva-emulator program and talks to it over its pseudo-terminal, as the host does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/common/context.h"
#include "host/common/json.h"
#include "host/common/process.h"
#include "host/device/board.h"

namespace quorvex::emulator {
namespace {

using namespace std::chrono_literals;

constexpr auto lineWait = 5s;  // generous: the emulator answers at once

// Reads one line from fd, waiting at most lineWait; empty when none came.
std::string readLine(int fd, std::string& pending) {
  auto deadline = std::chrono::steady_clock::now() + lineWait;
  while (pending.find('\n') == std::string::npos) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return "";
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  auto end = pending.find('\n');
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

context::ptr within(std::chrono::milliseconds timeout) {
  return context::withTimeout(context::background(), timeout);
}

// The emulator program with its standard input and output on pipes.
class emulatorProcess {
 public:
  explicit emulatorProcess(std::vector<std::string> flags = {}) {
    flags.insert(flags.begin(), TOLVA_EMULATOR);
    auto started = process::child::start(flags);
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return;
    }
    proc.emplace(std::move(*started));
    path = proc->readLine(within(lineWait)).value_or("");
  }
  ~emulatorProcess() {
    if (!proc) return;
    proc->closeInput();  // end of input ends the emulator; the handle kills it if it does not
    exited(2s);
  }

  std::string control(const std::string& line) {
    if (!proc) return "";
    EXPECT_TRUE(proc->write(line + "\n", within(lineWait)));
    return proc->readLine(within(lineWait)).value_or("");
  }

  // Waits for the program to end; its exit status is kept in status.
  bool exited(std::chrono::milliseconds within) {
    auto s = proc ? proc->wait(context::withTimeout(context::background(), within))
                  : fail("not started");
    if (s) status = *s;
    return s.has_value();
  }

  std::string path;
  int status = -1;

 private:
  std::optional<process::child> proc;
};

// The host's side of the link: raw mode and exclusive use, as the serial code opens it.
class hostSide {
 public:
  explicit hostSide(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    ::ioctl(fd, TIOCEXCL);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIFLUSH);
  }
  ~hostSide() {
    if (fd >= 0) ::close(fd);
  }
  bool open() const { return fd >= 0; }

  // Sends a command and gives the decoded reply line (null when none came).
  json::value ask(const std::string& command) {
    std::string text = command + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    auto parsed = json::parse(readLine(fd, pending));
    return parsed ? parsed->value : json::value();
  }
  int fd = -1;
  std::string pending;
};

TEST(ptyProgram, AnswersHelloOnTheSlavePath) {
  emulatorProcess emulator;
  ASSERT_TRUE(emulator.path.starts_with("/dev/")) << emulator.path;
  hostSide host(emulator.path);
  ASSERT_TRUE(host.open());
  json::value hello = host.ask("HELLO");
  EXPECT_EQ(hello.text("type"), "status");
  EXPECT_EQ(hello.text("product"), "QUORVEX");
}

TEST(ptyProgram, BootIsPressedThroughControl) {
  emulatorProcess emulator;
  hostSide host(emulator.path);
  ASSERT_TRUE(host.open());
  EXPECT_EQ(host.ask("UNBIND").text("type"), "ok");
  EXPECT_EQ(emulator.control("await 2000"), "ok unbind");
  EXPECT_EQ(host.ask("STATUS").text("status"), "awaiting_unbind_confirmation");
  EXPECT_EQ(emulator.control("press"), "ok unbind");
  EXPECT_EQ(host.ask("STATUS").text("status"), "unbound");
  EXPECT_EQ(emulator.control("received"), R"(ok ["UNBIND","STATUS","STATUS"])");
}

TEST(ptyProgram, TheHostMayCloseAndOpenAgain) {
  emulatorProcess emulator({"--status", "unbound"});
  for (int round = 0; round < 3; ++round) {
    hostSide host(emulator.path);
    ASSERT_TRUE(host.open()) << "round " << round << ": " << std::strerror(errno);
    EXPECT_EQ(host.ask("STATUS").text("status"), "unbound") << "round " << round;
  }
}

// Opens the slave; the emulator ends an earlier exclusive mode only once it has seen the close,
// so a reopen in the same instant may find the port busy for a moment.
int openSoon(const std::string& path) {
  auto end = std::chrono::steady_clock::now() + 1s;
  int fd;
  while ((fd = ::open(path.c_str(), O_RDWR | O_NOCTTY)) < 0 && errno == EBUSY &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(2ms);
  }
  return fd;
}

// The host's side in a child process: two rounds of exclusive open, a STATUS and a close. Exit
// status 0 when each open succeeded, a second opener was refused meanwhile, and STATUS answered.
int exclusiveRounds(const std::string& path, bool dropRoot) {
  constexpr uid_t nobody = 65534;
  if (dropRoot && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) return 10;
  for (int round = 0; round < 2; ++round) {
    int fd = openSoon(path);
    if (fd < 0) return 20 + round;
    if (::ioctl(fd, TIOCEXCL) != 0) return 30;
    int second = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (second >= 0 || errno != EBUSY) return 40;
    if (::write(fd, "STATUS\n", 7) != 7) return 50;
    std::string pending;
    if (readLine(fd, pending).find("\"type\":\"status\"") == std::string::npos) return 60;
    ::close(fd);
  }
  return 0;
}

// Root may open a tty that another holds exclusively, so a root test runs the host's side as an
// unprivileged user: only then would a slave descriptor kept by the emulator show up as EBUSY on
// the host's second open.
TEST(ptyProgram, ExclusiveUseEndsWithTheHostsClose) {
  emulatorProcess emulator;
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(emulator.path.c_str(), 65534, 65534), 0);
  }
  pid_t child = ::fork();
  if (child == 0) ::_exit(exclusiveRounds(emulator.path, root));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ptyProgram, FlagsSetTheStartingState) {
  emulatorProcess emulator({"--locked", "--product", "OTHER", "--status", "unbound"});
  hostSide host(emulator.path);
  json::value hello = host.ask("HELLO");
  EXPECT_EQ(hello.text("product"), "OTHER");
  EXPECT_TRUE(hello.flag("storage_locked"));
  EXPECT_EQ(hello.text("status"), "unbound");
}

// A sample signed with the development key is taken only under the trust key that matches it.
TEST(ptyProgram, TrustKeyNamesTheKeyOfImports) {
  const std::string source = QUORVEX_SOURCE_DIR;
  std::string sample;
  {
    std::ifstream in(source + "/dev/samples/codex.quorvex");
    std::getline(in, sample);
  }
  ASSERT_FALSE(sample.empty());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "ok awaiting_confirmation"},
      {{"--trust-key", source + "/dev/keys/development-trust.pem"}, "ok awaiting_confirmation"},
      {{"--trust-key", source + "/keys/trust-production.pem"}, "ok invalid_configuration"},
  };
  for (const auto& [flags, answer] : cases) {
    SCOPED_TRACE(flags.empty() ? "default" : flags.back());
    emulatorProcess emulator(flags);
    EXPECT_EQ(emulator.control("usb-drop codex.quorvex " + sample), answer);
  }
  auto missing = process::run({TOLVA_EMULATOR, "--trust-key", source + "/no-such.pem"});
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(missing->exitStatus, 1);
  EXPECT_NE(missing->err.find("trust key"), std::string::npos) << missing->err;
}

TEST(ptyProgram, FaultsShapeWhatTheHostReads) {
  emulatorProcess emulator;
  hostSide host(emulator.path);
  ASSERT_EQ(emulator.control("banner"), "ok");
  ASSERT_EQ(emulator.control("split 3 20"), "ok");
  EXPECT_EQ(host.ask("STATUS").text("type"), "");  // the banner's plain text comes first
  std::string next = readLine(host.fd, host.pending);
  EXPECT_EQ(next, R"({"type":"boot"})");
  auto reply = json::parse(readLine(host.fd, host.pending));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value.text("type"), "status");
}

TEST(ptyProgram, ADisappearingDeviceComesBackOnReplug) {
  emulatorProcess emulator;
  {
    hostSide host(emulator.path);
    ASSERT_EQ(emulator.control("disappear"), "ok");
    EXPECT_TRUE(host.ask("STATUS").isNull());
  }
  std::string replugged = emulator.control("replug");
  ASSERT_TRUE(replugged.starts_with("ok /dev/")) << replugged;
  hostSide host(replugged.substr(3));
  EXPECT_EQ(host.ask("STATUS").text("connection_id"), "tolva-emulator-0001-2");
}

TEST(ptyProgram, TheControlSocketServesTheSameLines) {
  std::string socketPath = ::testing::TempDir() + "tolva-control-" + std::to_string(::getpid());
  emulatorProcess emulator({"--control", socketPath});
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string pending;
  ASSERT_EQ(::write(fd, "path\nquit\n", 10), 10);
  EXPECT_EQ(readLine(fd, pending), "ok " + emulator.path);
  EXPECT_EQ(readLine(fd, pending), "ok");
  EXPECT_TRUE(emulator.exited(5s));
  ::close(fd);
}

TEST(ptyProgram, TheRealBoardOpensAndWaitsForBoot) {
  emulatorProcess emulator;
  for (int round = 0; round < 2; ++round) {  // the second open finds the port free again
    auto board = device::openBoard(emulator.path);
    ASSERT_TRUE(board) << board.error().text();
    ASSERT_TRUE((*board)->command(context::background(), "PROFILE_SWITCH demo-claude"));
    std::jthread boot([&] { emulator.control("press"); });
    EXPECT_TRUE(device::waitBound(context::background(), **board, "bound", 5s));
  }
}

}  // namespace
}  // namespace quorvex::emulator
