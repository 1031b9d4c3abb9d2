// The runtime console as a user runs it: the built quorvex-test against the Tolva emulator and
// a service emulator of its own, driven through its page's API.
#include "tests/e2e/runtime_console.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/common/json.h"

namespace quorvex::e2e {
namespace {

// Runs the console as a separate process against an emulated device, and checks what its page API,
// its exit status and the settings files of the user's tools show. A test usually starts the two
// through the fixture, posts an action or copies a file, answers it on the device with control(),
// then polls the state until the expected value appears. The order matters: BOOT is pressed or a
// cancel sent only once the device or the page reports that a confirmation is pending. The port,
// cookie, home folder, device and console live in the fixture, which GoogleTest builds anew for
// each test.
constexpr const char* notice =
    "Keep the Tolva connected and ACTIVE. Closing this browser page keeps the connection running.";
// Import from the page and a file copied onto the disk must end with the same message, so both
// tests compare against this one text.
constexpr const char* savedScan = "Configuration saved on your Tolva. Scan to authorize.";
constexpr const char* disconnected = "Tolva disconnected. Requests are blocked.";

TEST_F(RuntimeConsole, WithoutADeviceAsksForOne) {
  startConsole();
  EXPECT_EQ(addressLine, "Local Console: http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(noticeLine, notice);
  json::value s = state();
  EXPECT_EQ(s.text("error"), "Connect one QUORVEX to continue.");
  EXPECT_FALSE(s.flag("connected"));
  // find() gives a pointer that is null for a missing key, so presence and type are asserted
  // before the list is read: both must be there as empty arrays, not be left out.
  for (const char* list : {"profiles", "selected_tools"}) {
    SCOPED_TRACE(list);
    ASSERT_NE(s.find(list), nullptr);
    ASSERT_TRUE(s.find(list)->isArray());
    EXPECT_TRUE(s.find(list)->asArray()->empty());
  }
  // Unlike the two lists above, this key must be absent altogether, not present and empty.
  EXPECT_EQ(s.find("applied_tools"), nullptr);
}

TEST_F(RuntimeConsole, ConnectsADevicePluggedInLater) {
  struct plugCase {
    std::string name;
    bool unplugFirst;  // the device is there at start, then unplugged; else it starts later
  } cases[] = {{"started after the console", false}, {"replugged", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a running device can be unplugged, so this case starts one first. Either way no device
    // is reachable when the console starts.
    if (c.unplugFirst) {
      startDevice();
      ASSERT_EQ(control("unplug"), "ok");
    }
    startConsole({"--port", link});
    EXPECT_FALSE(state().flag("connected"));
    // Taken before the device is plugged in or started, so the measured time also includes the
    // emulator's own start in the first case.
    auto plugged = std::chrono::steady_clock::now();
    if (c.unplugFirst) {
      ASSERT_TRUE(control("replug").starts_with("ok /dev/"));
    } else {
      startDevice();
    }
    // The wait returns a state, not a verdict, so the flag is checked again on what it returned
    // and the whole state is printed if it is wrong.
    json::value s = waitConnected(true);
    auto took = std::chrono::steady_clock::now() - plugged;
    EXPECT_TRUE(s.flag("connected")) << json::write(s);
    // A reconnection is tried every 3 scaled seconds (300 ms): well within 3 s of real time.
    EXPECT_LT(took, stateWait);
    EXPECT_FALSE(s.text("device_id").empty());
    EXPECT_EQ(s.text("error"), "");
    EXPECT_EQ(console->kill(), 0);
    // Drops this round's device so that the next case can start its own before its console runs.
    device.reset();
  }
}

TEST_F(RuntimeConsole, ImportFromThePageIsSavedWithBoot) {
  connectConsole();
  std::string file = sample("codex.quorvex");
  // The configuration is sent as a parsed JSON value inside the request, not as a string holding
  // the file's text.
  reply started = post("/api/import", json::object{{"configuration", parsed(file)}});
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.value.text("phase"), "importing");
  EXPECT_EQ(started.value.text("message"),
            "Check the configuration on your Tolva. Press BOOT to save.");
  // Waits until the device itself is asking for confirmation. Without this the press below could
  // come before there is an import to confirm.
  ASSERT_EQ(control("await 3000"), "ok import");
  // Asking on the device saves nothing yet: the phase must stay "importing" until BOOT is pressed.
  EXPECT_EQ(state().text("phase"), "importing");
  ASSERT_EQ(control("press"), "ok import");
  json::value s = waitMessage(savedScan);
  EXPECT_EQ(s.text("message"), savedScan);
  EXPECT_EQ(s.text("phase"), "locked");
  EXPECT_EQ(idsOf(*s.find("profiles")), std::vector<std::string>{"sample-codex"});
  EXPECT_EQ(s.text("selected_id"), "sample-codex");
  EXPECT_EQ(s.text("error"), "");
  // Reads the device's own store rather than the page's view, so that a profile shown on the page
  // but never saved would fail here.
  json::value stored = *deviceJSON("state").find("packages");
  EXPECT_EQ(idsOf(stored), std::vector<std::string>{"sample-codex"});
  // The same id could name different contents; equal hashes tie the page's profile to the very
  // package the device stored.
  EXPECT_EQ(stored.asArray()->front().text("package_hash"),
            s.find("profiles")->asArray()->front().text("package_hash"));
}

TEST_F(RuntimeConsole, FileCopiedOntoTheDiskIsSavedWithBoot) {
  connectConsole();
  ASSERT_EQ(control("usb-drop codex.quorvex " + sample("codex.quorvex")),
            "ok awaiting_confirmation");
  // Nothing was posted to the console here, so the phase can change only if the console learns of
  // the copied file from the device.
  json::value s =
      waitState([](const json::value& v) { return v.text("phase") == "device_import"; });
  EXPECT_EQ(s.text("phase"), "device_import");
  EXPECT_EQ(s.text("message"), "Check codex.quorvex on your Tolva. Press BOOT to save.");
  ASSERT_EQ(control("press"), "ok import");
  s = waitMessage(savedScan);
  EXPECT_EQ(s.text("message"), savedScan);
  EXPECT_EQ(s.text("phase"), "locked");
  EXPECT_EQ(idsOf(*s.find("profiles")), std::vector<std::string>{"sample-codex"});
  EXPECT_EQ(s.text("selected_id"), "sample-codex");
}

TEST_F(RuntimeConsole, FileCopiedOntoTheDiskThatEndsUnsavedShowsWhy) {
  connectConsole();
  // Pairs each result the device can be told to report with the text the page must show. Some
  // results share a text: "expired" and "cancelled" both say that the import was not confirmed,
  // and the two storage results both point at the TF card.
  struct failure {
    std::string state;
    std::string error;
  } cases[] = {
      {"expired", "Import was not confirmed. Copy the file again to retry."},
      {"cancelled", "Import was not confirmed. Copy the file again to retry."},
      {"file_changed", "The file changed before confirmation. Copy it again and press BOOT."},
      {"storage_failed", "Could not save the configuration. Check the TF card."},
      {"storage_locked", "Could not save the configuration. Check the TF card."},
      {"configuration_limit", "Your Tolva has eight configurations. Remove one before importing."},
      {"invalid_configuration",
       "Configuration signature or format rejected. Use a signed .quorvex file."},
      {"configuration_too_large", "Configuration file is too large (maximum 8 KB)."},
  };
  // All cases run on one console and one device, so each also shows that a failed import does not
  // block the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_EQ(control("usb-drop codex.quorvex " + sample("codex.quorvex")),
              "ok awaiting_confirmation");
    json::value s =
        waitState([](const json::value& v) { return v.text("phase") == "device_import"; });
    ASSERT_EQ(s.text("phase"), "device_import");
    // A new copy must clear the error of the round before. This also keeps the wait below honest:
    // "cancelled" expects the same text as "expired", so a leftover error would satisfy it at
    // once.
    EXPECT_EQ(s.text("error"), "");
    // Makes the device report the named result directly, so that a full store or a failing card
    // need not be arranged.
    ASSERT_EQ(control("usb-result " + c.state), "ok");
    s = waitState([&](const json::value& v) { return v.text("error") == c.error; });
    EXPECT_EQ(s.text("error"), c.error);
    EXPECT_EQ(s.text("phase"), "locked");
    EXPECT_TRUE(s.find("profiles")->asArray()->empty());
  }
}

TEST_F(RuntimeConsole, RemovalIsConfirmedWithBootOrCancelled) {
  startDevice();
  // Stored before the console starts, so the profile must arrive with the connection itself and
  // not through an import.
  storeCodexOnDevice();
  startConsole({"--port", link});
  json::value s = waitConnected(true);
  ASSERT_EQ(idsOf(*s.find("profiles")), std::vector<std::string>{"sample-codex"});
  // A removal names the profile by id and by package hash, the hash taken from the state the page
  // shows. It is built once and used twice, since the cancelled removal must leave the same
  // package in place.
  json::value removal =
      json::object{{"profile_id", "sample-codex"},
                   {"package_hash", s.find("profiles")->asArray()->front().text("package_hash")}};

  // Cancelled from the page: the device's wait ends and the configuration stays.
  ASSERT_EQ(control("received clear"), "ok");
  reply started = post("/api/remove", removal);
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.value.text("phase"), "removing");
  // The cancel must reach a device that is already waiting; sent earlier, it would not show that a
  // pending wait is ended.
  ASSERT_EQ(control("await 3000"), "ok remove");
  ASSERT_EQ(post("/api/cancel", json::object{}).status, 200);
  s = state();
  EXPECT_EQ(s.text("message"), "Connection stopped. Scan again to authorize.");
  EXPECT_EQ(s.text("phase"), "locked");
  // The record of received lines was cleared just before the request, so a SESSION_END found now
  // belongs to this removal and not to the connection's start.
  std::vector<std::string> lines = received();
  EXPECT_NE(std::ranges::find(lines, "SESSION_END"), lines.end());
  // With nothing waiting, a late press of BOOT has no removal left to confirm.
  EXPECT_EQ(control("waiting"), "ok none");
  EXPECT_EQ(idsOf(*deviceJSON("state").find("packages")), std::vector<std::string>{"sample-codex"});
  EXPECT_EQ(idsOf(*state().find("profiles")), std::vector<std::string>{"sample-codex"});

  // Confirmed with BOOT.
  started = post("/api/remove", removal);
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.value.text("message"),
            "Remove Sample Codex from your Tolva? Press BOOT to confirm, or cancel here.");
  ASSERT_EQ(control("await 3000"), "ok remove");
  ASSERT_EQ(control("press"), "ok remove");
  s = waitMessage("Sample Codex removed from your Tolva.");
  EXPECT_EQ(s.text("message"), "Sample Codex removed from your Tolva.");
  EXPECT_EQ(s.text("phase"), "locked");
  EXPECT_TRUE(s.find("profiles")->asArray()->empty());
  EXPECT_TRUE(deviceJSON("state").find("packages")->asArray()->empty());
}

TEST_F(RuntimeConsole, UnpluggedDeviceBlocksRequestsUntilReplugged) {
  startDevice();
  storeCodexOnDevice();
  startConsole({"--port", link});
  json::value before = waitConnected(true);
  ASSERT_TRUE(before.flag("connected"));
  std::string deviceID = before.text("device_id");
  ASSERT_FALSE(deviceID.empty());

  ASSERT_EQ(control("unplug"), "ok");
  json::value s = waitConnected(false);
  EXPECT_FALSE(s.flag("connected"));
  EXPECT_EQ(s.text("message"), disconnected);
  // It stays so while the device is away: reconnection attempts (every 300 ms) change nothing.
  // An attempt on the missing port leaves no trace to wait on, so the time for two must pass.
  std::this_thread::sleep_for(700ms);
  s = state();
  EXPECT_FALSE(s.flag("connected"));
  EXPECT_EQ(s.text("message"), disconnected);
  // Losing the connection does not empty the page: the device's id and its profiles stay, and only
  // the flag and the message tell that it is away.
  EXPECT_EQ(s.text("device_id"), deviceID);
  EXPECT_EQ(idsOf(*s.find("profiles")), std::vector<std::string>{"sample-codex"});

  ASSERT_TRUE(control("replug").starts_with("ok /dev/"));
  s = waitConnected(true);
  EXPECT_TRUE(s.flag("connected"));
  EXPECT_EQ(s.text("device_id"), deviceID);
  // Any other message will do here; what matters is that the disconnection text does not outlive
  // the disconnection.
  EXPECT_NE(s.text("message"), disconnected);
}

TEST_F(RuntimeConsole, StopSignalsEndWithStatusZeroAndEndThePageSession) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    startConsole();
    // startConsole() replaces the fixture's port and cookie, so the old session's cookie is kept
    // here for use after the restart.
    std::string oldCookie = cookie;
    ASSERT_EQ(get("/api/state").status, 200);
    ASSERT_EQ(::kill(console->pid(), signal), 0);
    EXPECT_EQ(console->wait(10s), 0) << console->err();

    // The same port again: the browser still sends the old session's cookie.
    int oldPort = port;
    startConsole({"--ui-port", std::to_string(port)});
    ASSERT_EQ(port, oldPort);
    // If the new console issued the same cookie, the check below could not tell an old session
    // from a new one.
    ASSERT_NE(cookie, oldCookie);
    // Puts the old cookie back in the fixture, so that get() sends it as a browser page left open
    // would.
    cookie = oldCookie;
    reply stale = get("/api/state");
    EXPECT_EQ(stale.status, 403);
    EXPECT_EQ(stale.value.text("error"), "Open the local console again.");
    ASSERT_EQ(::kill(console->pid(), SIGTERM), 0);
    EXPECT_EQ(console->wait(10s), 0) << console->err();
  }
}

TEST_F(RuntimeConsole, RefusesRequestsNamingAnotherHost) {
  startConsole();
  // The port and the cookie are right and only the host name differs, so a 403 can come only from
  // the name. Even "localhost", which usually reaches the same machine, is refused.
  httplib::Headers foreign{{"Host", "localhost:" + std::to_string(port)}, {"Cookie", cookie}};
  struct request {
    std::string method, path;
  } cases[] = {{"GET", "/"}, {"GET", "/api/state"}, {"POST", "/v1/messages"}};
  // A client of its own is used because the test has to set the Host header itself.
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = c.method == "GET" ? client.Get(c.path, foreign)
                                 : client.Post(c.path, foreign, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // A refused request must not be handed a session cookie either, or it could come back with a
    // valid one.
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    EXPECT_EQ(parsed(res->body).text("error"), "Requests from other sites are blocked.");
  }
  // The same requests naming the console's own address are served.
  EXPECT_EQ(get("/api/state").status, 200);
}

TEST_F(RuntimeConsole, AnAuthorizedSessionRelaysToolRequestsUntilTheDeviceIsUnplugged) {
  // The user's own settings, which must come back byte for byte.
  const std::filesystem::path claude = home / ".claude" / "settings.json";
  const std::filesystem::path codex = home / ".codex" / "config.toml";
  // The spacing here and the comment in the TOML below would be lost if the files were parsed and
  // written out again, so only a true restore passes.
  const std::string claudeBefore = "{\n  \"theme\": \"dark\"\n}\n";
  const std::string codexBefore = "model = \"o3\"\n# the user's note\n";
  writeAll(claude, claudeBefore);
  writeAll(codex, codexBefore);

  // Authorized, and both tools connected: their settings now point at the relay with the local
  // token.
  connectBothTools();
  // A failed ASSERT inside a helper returns from that helper only, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  json::value s;
  const std::string relay = "http://127.0.0.1:" + std::to_string(port);
  auto settings = parsed(readAll(claude));
  ASSERT_NE(settings.find("env"), nullptr) << readAll(claude);
  EXPECT_EQ(settings.find("env")->text("ANTHROPIC_BASE_URL"), relay);
  EXPECT_NE(readAll(codex).find(relay + "/v1"), std::string::npos) << readAll(codex);
  const std::string token = readAll(home / ".quorvex" / "local-connection-token");
  ASSERT_EQ(token.size(), 64u);

  // A streamed request as Claude Code sends it: the pieces arrive while the service holds the
  // rest back.
  service->write("provider {\"deltas\":8,\"stall_after\":3}\n");
  // The provider is told to send 8 deltas but to stall after 3, which leaves a stream open for the
  // unplugging to cut.
  ASSERT_EQ(service->readLine().value_or(""), "ok");
  std::mutex mu;
  std::condition_variable arrived;
  std::string streamed;
  httplib::Error streamError = httplib::Error::Success;
  // send() blocks until the stream ends, so it runs on its own thread while the test unplugs the
  // device. The thread uses these locals by reference and is joined before any of them is read
  // without the lock.
  std::thread tool([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/messages";
    req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    req.body = R"({"model":"claude-sonnet-4-5","stream":true,"max_tokens":8,)"
               R"("messages":[{"role":"user","content":"hi"}]})";
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      std::lock_guard lock(mu);
      streamed.append(data, n);
      arrived.notify_all();
      return true;
    };
    httplib::Response res;
    client.send(req, res, streamError);
  });
  // Counted under mu.
  auto events = [&] {
    // Counts event headers, searching again one character past each match. The pieces may be split
    // anywhere, so the whole text received so far is searched rather than each piece.
    std::size_t n = 0;
    for (auto at = streamed.find("event: "); at != std::string::npos;
         at = streamed.find("event: ", at + 1)) {
      ++n;
    }
    return n;
  };
  {
    std::unique_lock lock(mu);
    // The wait releases mu, so the receiver can append, and checks the count again at each
    // notification. A relay that buffered the whole answer would show 0 events here; exactly 3
    // means that each piece was passed on as it came.
    arrived.wait_for(lock, stateWait, [&] { return events() >= 3; });
    EXPECT_EQ(events(), 3u);
  }

  // Unplugged: the stream is cut, the session ends and both settings files are back.
  const auto unplugged = std::chrono::steady_clock::now();
  ASSERT_EQ(control("unplug"), "ok");
  // Returns once the cut stream has ended the request; after that streamError can be read without
  // a lock.
  tool.join();
  EXPECT_NE(streamError, httplib::Error::Success);
  // The state and the two files need not change at the same moment, so all three are awaited
  // together.
  s = waitState([&](const json::value& v) {
    return !v.flag("active") && readAll(claude) == claudeBefore && readAll(codex) == codexBefore;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 3s);
  EXPECT_FALSE(s.flag("active"));
  EXPECT_EQ(readAll(claude), claudeBefore);
  EXPECT_EQ(readAll(codex), codexBefore);
  EXPECT_TRUE(s.text("message").ends_with("Original computer settings restored."))
      << s.text("message");
  EXPECT_EQ(console->kill(), 0);
}

// The real Claude Code and Codex (their npm packages, pinned in tests/e2e/tools), offline with
// the isolated home, beside the stand-ins: each prints the provider's answer after one call
// that the device proved. The mock provider answers with text only, so no tool of theirs runs.
TEST_F(RuntimeConsole, TheRealToolsAndTheStandInsAnswerThroughTheRelay) {
  const std::string tools = std::string(QUORVEX_SOURCE_DIR) + "/tests/e2e/tools/node_modules/.bin/";
  ASSERT_TRUE(std::filesystem::exists(tools + "codex"))
      << "the real tools are not installed: run tests/e2e/tools/install";
  connectBothTools();
  if (HasFatalFailure()) return;
  const std::string standIns = std::string(QUORVEX_SOURCE_DIR) + "/dev/tools/";
  struct toolCase {
    std::string name;
    std::vector<std::string> argv;
  } cases[] = {
      {"stand-in claude", {standIns + "claude", "-p", "Say hello"}},
      {"stand-in codex", {standIns + "codex", "exec", "Say hello"}},
      // The package's own launcher finds the native program of this machine's platform, which
      // its install script (not run) would have copied into place.
      {"Claude Code",
       {"node", tools + "../@anthropic-ai/claude-code/cli-wrapper.cjs", "-p", "Say hello"}},
      {"Codex", {tools + "codex", "exec", "--skip-git-repo-check", "Say hello"}},
  };
  // Offline: nothing but the relay answers, so the tools' own traffic is turned off.
  const std::vector<std::string> env = {"HOME=" + home.string(),
                                        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
                                        "DISABLE_AUTOUPDATER=1", "NO_COLOR=1"};
  for (const toolCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the provider's calls that are marked verified. The list goes on growing from case to
    // case, so each case compares with its own count from before: if 2 were there, 3 must be there
    // afterwards, and an extra verified call fails as surely as a missing one.
    auto proven = [&] {
      std::size_t n = 0;
      const json::value calls = providerCalls();
      if (const json::array* a = calls.find("calls") ? calls.find("calls")->asArray() : nullptr) {
        for (const json::value& call : *a) n += call.flag("verified") ? 1 : 0;
      }
      return n;
    };
    const std::size_t before = proven();
    child tool(c.argv, env);
    // Ends the tool's standard input, so that a tool which reads it sees the end instead of
    // waiting.
    tool.closeInput();
    EXPECT_EQ(tool.wait(90s), 0) << tool.out() << tool.err();
    EXPECT_NE(tool.out().find("Hello from the emulated provider."), std::string::npos)
        << tool.out() << tool.err();
    EXPECT_EQ(proven(), before + 1) << json::write(providerCalls());
  }
  EXPECT_EQ(console->kill(), 0);
}

TEST_F(RuntimeConsole, SettingsLeftPointingAtAKilledConsoleAreRestoredAtTheNextStart) {
  const std::filesystem::path claude = home / ".claude" / "settings.json";
  const std::string claudeBefore = "{\"model\": \"opus\"}\n";
  writeAll(claude, claudeBefore);
  connectWithTwoRoutes();
  if (HasFatalFailure()) return;
  authorizeThroughService();
  if (HasFatalFailure()) return;
  ASSERT_EQ(post("/api/apply", json::object{{"tools", json::array{"claude-code"}}}).status, 200);
  // Proves that the settings were really changed; otherwise finding the old text at the end would
  // show nothing.
  ASSERT_NE(readAll(claude), claudeBefore);

  // Killed outright: nothing puts the settings back, until the console starts again, before it
  // looks for any device.
  ::kill(console->pid(), SIGKILL);
  // The old process must be gone before its files are checked and another console starts on the
  // same home.
  console->wait();
  console.reset();
  // SIGKILL cannot be caught, so the changed settings must still be there; what restores them can
  // then only be the next start.
  ASSERT_NE(readAll(claude), claudeBefore);
  device.reset();
  startConsole();
  // Read at once, without polling: the restore has to be complete by the time startConsole()
  // returns.
  EXPECT_EQ(readAll(claude), claudeBefore);
  json::value s = state();
  // After the restore the page must neither list a tool as applied nor report a failed restore.
  EXPECT_EQ(s.find("applied_tools"), nullptr);
  EXPECT_EQ(s.text("restore_error"), "");
  EXPECT_EQ(console->kill(), 0);
}

}  // namespace
}  // namespace quorvex::e2e
