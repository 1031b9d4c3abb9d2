// openSerial and openBoard against a pseudo-terminal whose master side plays the device.
#include "host/device/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "host/device/board.h"

namespace quorvex::device {
namespace {

// The master side of a pty, answering each line that the host writes.
class ptyDevice {
 public:
  using answerer = std::function<std::string(const std::string& line)>;

  explicit ptyDevice(answerer answer) : answer(std::move(answer)) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    path = ::ptsname(master);
    // Held open so that the master never sees a hang-up between the host's opens.
    keeper = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    worker = std::thread([this] { serve(); });
  }
  ~ptyDevice() {
    stop = true;
    if (worker.joinable()) worker.join();
    hangUp();
    if (keeper >= 0) ::close(keeper);
  }

  // The device vanishes as soon as it has read a line, without answering it.
  void vanishOnLine() { vanish = true; }

  // Closes the master: the device vanishes.
  void hangUp() {
    std::lock_guard lock(mu);
    if (master >= 0) ::close(master);
    master = -1;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu);
    return received;
  }
  int fd() const { return master; }

  std::string path;

 private:
  void serve() {
    std::string pending;
    char chunk[1024];
    while (!stop) {
      std::unique_lock lock(mu);
      if (master < 0) return;
      pollfd p{.fd = master, .events = POLLIN, .revents = 0};
      // Short polls so that the destructor's stop flag is seen promptly.
      if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) {
        lock.unlock();
        std::this_thread::yield();
        continue;
      }
      ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) continue;  // EIO until the slave is first opened
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        received.push_back(line);
        if (vanish) {
          ::close(master);
          master = -1;
          return;
        }
        std::string reply = answer(line);
        if (!reply.empty()) (void)!::write(master, reply.data(), reply.size());
      }
    }
  }

  answerer answer;
  std::mutex mu;
  int master = -1;
  int keeper = -1;
  std::atomic<bool> stop{false};
  std::atomic<bool> vanish{false};
  std::vector<std::string> received;
  std::thread worker;
};

std::string tolva(const std::string& line) {
  if (line == "HELLO")
    return R"({"type":"status","product":"QUORVEX","version":1})"
           "\n";
  if (line == "STATUS")
    return R"({"type":"status","status":"bound"})"
           "\n";
  return R"({"echo":")" + std::to_string(line.size()) + "\"}\n";
}

// Real pseudo-terminals: a read is select() on real time, which no test clock moves, so the
// tests that wait out a deadline shorten it with the divisor instead.
class SerialPortTest : public ::testing::Test {
 protected:
  void TearDown() override { clock::setScale(1); }
};

TEST_F(SerialPortTest, OpenBoardIdentifiesATolva) {
  ptyDevice device(tolva);
  ASSERT_FALSE(device.path.empty());
  auto board = openBoard(device.path);
  ASSERT_TRUE(board) << board.error().text();
  auto status = (*board)->command(context::background(), "STATUS");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->text("status"), "bound");

  // A full frame crosses the line whole, past the pty's partial writes.
  auto echo = (*board)->command(context::background(), "X" + std::string(largestCommand - 1, 'y'));
  ASSERT_TRUE(echo) << echo.error().text();
  EXPECT_EQ(echo->text("echo"), std::to_string(largestCommand));
  EXPECT_EQ(device.lines()[0], "HELLO");
}

struct refusalCase {
  std::string name;
  ptyDevice::answerer answer;
  friend void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.name; }
};

class IdentificationTest : public SerialPortTest,
                           public ::testing::WithParamInterface<refusalCase> {};

TEST_P(IdentificationTest, RefusesAndClosesThePort) {
  clock::setScale(50);  // silence costs the 5 s reply deadline, scaled
  ptyDevice device(GetParam().answer);
  auto board = openBoard(device.path);
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error().text(),
            "port did not identify itself as QUORVEX; check USB and firmware");
  // Nothing stays open: the exclusive claim is gone.
  auto again = openSerial(device.path);
  EXPECT_TRUE(again) << again.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    SerialPort, IdentificationTest,
    ::testing::Values(refusalCase{"WrongProduct",
                                  [](const std::string&) {
                                    return std::string(R"({"type":"status","product":"OTHER"})"
                                                       "\n");
                                  }},
                      refusalCase{"NoProduct",
                                  [](const std::string&) {
                                    return std::string(R"({"type":"status"})"
                                                       "\n");
                                  }},
                      refusalCase{"DeviceError",
                                  [](const std::string&) {
                                    return std::string(R"({"type":"error","error":"busy"})"
                                                       "\n");
                                  }},
                      refusalCase{"Silence", [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialPortTest, SecondOpenFailsWhileTheFirstHoldsThePort) {
  ptyDevice device(tolva);
  auto first = openSerial(device.path);
  ASSERT_TRUE(first) << first.error().text();
  auto second = openSerial(device.path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "open " + device.path + ": Device or resource busy");
  (*first)->close();
  auto third = openSerial(device.path);
  EXPECT_TRUE(third) << third.error().text();
}

TEST_F(SerialPortTest, MissingPathIsTheSystemError) {
  auto port = openSerial("/dev/quorvex-absent");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().text(), "open /dev/quorvex-absent: No such file or directory");
}

TEST_F(SerialPortTest, LineSettings) {
  ptyDevice device(tolva);
  auto port = openSerial(device.path);
  ASSERT_TRUE(port) << port.error().text();
  termios tio{};
  ASSERT_EQ(::tcgetattr(device.fd(), &tio), 0);  // the master reports the slave's settings
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 2);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
}

// A device that disappears must give an error at once, never a wait until the deadline.
TEST_F(SerialPortTest, VanishedDeviceFails) {
  clock::setScale(10);  // a wrongly waiting port would cost only the scaled deadline
  ptyDevice device(tolva);
  auto board = openBoard(device.path);
  ASSERT_TRUE(board) << board.error().text();
  device.vanishOnLine();

  auto start = clock::now();
  auto duringWait = (*board)->command(context::background(), "STATUS");
  ASSERT_FALSE(duringWait);
  EXPECT_TRUE(duringWait.error().text().starts_with("read " + device.path + ": "))
      << duringWait.error().text();
  auto afterwards = (*board)->command(context::background(), "STATUS");
  ASSERT_FALSE(afterwards);
  EXPECT_TRUE(afterwards.error().text().starts_with("write " + device.path + ": "))
      << afterwards.error().text();
  EXPECT_LT(clock::now() - start, clock::scaled(replyDeadline) / 2);
}

}  // namespace
}  // namespace quorvex::device
