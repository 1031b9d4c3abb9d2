// Pairing and export from the terminal: the built quorvex against the device and service
// emulators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/home_fixture.h"

namespace quorvex::e2e {
namespace {

namespace fs = std::filesystem;

class PairingCli : public homeTest {
 protected:
  // The emulator's first output line is the port, kept for quorvexOnDevice. With --auto-press no
  // test in this file has to press BOOT itself.
  void startDevice(const std::string& status) {
    device = std::make_unique<child>(std::vector<std::string>{
        programPath("tolva-emulator"), "--status", status, "--auto-press", "100"});
    port = device->readLine().value_or("");
    ASSERT_FALSE(port.empty()) << device->err();
  }

  void startService() {
    service = std::make_unique<child>(std::vector<std::string>{programPath("quorvex-service")});
    server = service->readLine().value_or("");
    // rfind limited to position 0 is a prefix test; the port after the colon varies from run to
    // run.
    ASSERT_EQ(server.rfind("http://127.0.0.1:", 0), 0u) << server << service->err();
  }

  // One command gives one answer line. An answer left unread would be taken for the answer to the
  // next command.
  std::string serviceControl(const std::string& line) {
    service->write(line + "\n");
    return service->readLine().value_or("<no answer>");
  }

  // Needs startDevice first, which sets port. For --dry-run the final order is program, --dry-run,
  // --port, port, --home, home.
  std::unique_ptr<child> quorvexOnDevice(std::vector<std::string> args) {
    args.insert(args.end(), {"--port", port});
    // Polls every 100 ms instead of every second; the BOOT waits shrink alike.
    return startQuorvex(args, {"QUORVEX_TEST_TIME_SCALE=10"});
  }

  // A missing file gives an empty string, so a search in it finds nothing and the test fails
  // without a crash.
  std::string settingsText() const {
    std::ifstream in(home / ".claude" / "settings.json");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<child> device, service;
  std::string port, server;
};

TEST_F(PairingCli, UnboundDevicePairsThroughThePhoneAndApplies) {
  startDevice("unbound");
  startService();
  auto q = quorvexOnDevice({"--pair", "--server", server});
  ASSERT_TRUE(q->waitForOutput("Pairing page: ")) << q->out() << q->err();
  EXPECT_NE(q->out().find("Scan the device QR code, sign in, and choose a route. "
                          "Verification code: "),
            std::string::npos);
  // Sent only once the pairing page line has appeared, so that there is a pairing to approve.
  EXPECT_EQ(serviceControl("approve").rfind("ok", 0), 0u);
  ASSERT_TRUE(q->waitForOutput("Type APPLY to save")) << q->out() << q->err();
  EXPECT_NE(q->out().find("Check the route name on your device, then press BOOT to confirm.\n"),
            std::string::npos);
  q->write("APPLY\n");
  q->closeInput();
  ASSERT_EQ(q->wait(), 0) << q->err();
  EXPECT_NE(q->out().find("Configuration saved. Backup: "), std::string::npos);
  EXPECT_NE(settingsText().find("ANTHROPIC_BASE_URL"), std::string::npos);
}

TEST_F(PairingCli, RefusedServerEndsWithTheClassifiedFailure) {
  startDevice("unbound");
  // With nothing listening on port 1 the connection fails before any HTTP status exists, hence
  // HTTP 0 in the expected line.
  auto q = quorvexOnDevice({"--pair", "--server", "http://127.0.0.1:1"});
  EXPECT_EQ(q->wait(), 1);
  EXPECT_EQ(q->err(), "QUORVEX: pairing server HTTP 0: NET_CONNECT\n");
  EXPECT_EQ(q->out().find("Route:"), std::string::npos);
}

TEST_F(PairingCli, RemoteHttpServerIsRefused) {
  startDevice("unbound");
  // The .invalid domain is reserved and never resolves, so the expected error has to come from the
  // check of the URL.
  auto q = quorvexOnDevice({"--pair", "--server", "http://pairing.example.invalid"});
  EXPECT_EQ(q->wait(), 1);
  EXPECT_EQ(q->err(), "QUORVEX: invalid server URL (HTTPS or localhost development only)\n");
}

TEST_F(PairingCli, BoundDeviceExportsAndDryRunStopsAtThePreview) {
  startDevice("bound");
  auto q = quorvexOnDevice({"--dry-run"});
  // A dry run asks nothing, so it must reach status 0 with its input already closed.
  q->closeInput();
  ASSERT_EQ(q->wait(), 0) << q->err();
  EXPECT_NE(q->out().find("Export requested: check the route, then press BOOT.\n"),
            std::string::npos);
  EXPECT_NE(q->out().find("Key: ********\n"), std::string::npos);
  EXPECT_EQ(q->out().find("Type APPLY"), std::string::npos);
  EXPECT_FALSE(fs::exists(home / ".claude"));
}

}  // namespace
}  // namespace quorvex::e2e
