// Attaching the device and watching it: discovery, the runtime STATUS fields, the list of
// configurations and files copied onto the device's disk.
#include <gtest/gtest.h>

#include "host/runtime/runtime_test_fixtures.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

// Runs a runtimeConsole against an emulated device and judges it by the state a page would see. A
// test shapes the emulator first, then connects, and afterwards brings in news either by handing a
// made-up STATUS to observe() or by changing the emulator and calling tick(). Tests that build a
// console per case end each pass with console.reset(), while the emulator lives on, so a status
// override holds until it is overwritten, restored or reset. The USB tests at the end follow one
// dropped file from awaiting confirmation to its final state, with its message, error and
// selection.
constexpr const char* nothingStored =
    "Drop a signed .quorvex file onto the QUORVEX disk, or import it here.";

using runtimeConnect = runtimeTest;

// No candidate, two candidates and a failed discovery must all end in the same request to connect
// one device. The discovery's own text, "ioreg failed", does not reach the caller, and no port is
// opened on a guess.
TEST_F(runtimeConnect, WithoutAPortExactlyOneCandidateIsNeeded) {
  struct {
    const char* name;
    std::optional<std::vector<std::string>> found;  // nullopt: discovery fails
  } cases[] = {
      {"none", std::vector<std::string>{}},
      {"two", std::vector<std::string>{"/dev/a", "/dev/b"}},
      {"discovery failed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtimeOps o = ops();
    // Capturing by reference holds here because the cases outlive the console, which is reset at
    // the end of each pass.
    o.candidates = [&]() -> result<std::vector<std::string>> {
      if (!c.found) return fail("ioreg failed");
      return *c.found;
    };
    runtimeConsole& rc = start(std::move(o));
    auto r = rc.devices().connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), text::connectOne);
    EXPECT_EQ(opens, 0);
    EXPECT_FALSE(state().connected);
    console.reset();
  }
}

TEST_F(runtimeConnect, AGivenPortIsOpenedWithoutDiscovery) {
  // With the fixture's paths emptied, a console that still went through discovery would have no
  // candidate and fail, so success shows that the given port was used directly.
  paths.clear();
  runtimeConsole& rc = start(ops(), "/dev/cu.given");
  ASSERT_TRUE(rc.devices().connect());
  EXPECT_EQ(opened, "/dev/cu.given");
  EXPECT_TRUE(state().connected);
}

// The protocol must match in type as well as in value: the number 2, the text "1" and a missing
// member are all refused. The refusal comes from the link's attach, so connect() returns before it
// applies any STATUS field.
TEST_F(runtimeConnect, ADeviceOfAnotherRuntimeProtocolIsNotAttached) {
  struct {
    const char* name;
    std::optional<json::value> protocol;  // nullopt: left out of STATUS
  } cases[] = {{"two", json::value(2)}, {"the text 1", json::value("1")}, {"absent", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.protocol) {
      emu.overrideStatus("runtime_protocol", *c.protocol);
    } else {
      emu.dropStatus("runtime_protocol");
    }
    // The exact comparison with a single STATUS below needs the commands of the previous pass
    // gone.
    emu.clearReceived();
    runtimeConsole& rc = start();
    auto r = rc.devices().connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Update the Tolva to firmware v0.6.0 or newer.");
    EXPECT_FALSE(state().connected);
    // applyConnectStatus() writes device_id, and attach() does not get that far when the link
    // refuses the device.
    EXPECT_EQ(state().device_id, "");
    // Nothing more is asked of it.
    EXPECT_EQ(emu.received(), std::vector<std::string>{"STATUS"});
    console.reset();
  }
}

// attach() applies the STATUS fields before it looks at the lock, then fails before asking for the
// key or the list. So the error comes together with connected and storage_locked both true, and
// the stored Alpha is not in profiles.
TEST_F(runtimeConnect, ALockedCardIsReportedWhileTheDeviceStaysAttached) {
  emu.setPackages({stored("a", "Alpha")});
  emu.setLocked(true);
  runtimeConsole& rc = start();
  auto r = rc.devices().connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Check the original TF card, then restart the Tolva.");
  runtimeState s = state();
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.storage_locked);
  EXPECT_EQ(s.device_id, "tolva-emulator-0001");
  EXPECT_TRUE(s.profiles.empty());
}

// Each pass overwrites the same four STATUS fields, so nothing of the first case leaks into the
// second. A preferred package is put into selected_id before the list is read, and reading the
// list then decides installed. With "b" preferred, Beta is selected and installed is false, as it
// targets claude-code; with nothing preferred the first entry, "a", is selected and installed is
// true.
TEST_F(runtimeConnect, ReadsTheRuntimeFieldsTheKeyAndTheList) {
  struct {
    const char* name;
    bool remove, drop, automatic;
    std::string preferred;
    std::string selected;
  } cases[] = {
      {"all on, second preferred", true, true, true, "b", "b"},
      {"all off, nothing preferred", false, false, false, "", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.setPackages({stored("a", "Alpha"), stored("b", "Beta", "claude-code")});
    emu.overrideStatus("package_remove", c.remove);
    emu.overrideStatus("usb_drop", c.drop);
    emu.overrideStatus("runtime_auto", c.automatic);
    emu.overrideStatus("preferred_package", c.preferred);
    runtimeConsole& rc = connected();
    runtimeState s = state();
    EXPECT_TRUE(s.connected);
    EXPECT_FALSE(s.storage_locked);
    EXPECT_EQ(s.device_id, "tolva-emulator-0001");
    EXPECT_EQ(s.can_remove, c.remove);
    EXPECT_EQ(s.usb_drop, c.drop);
    EXPECT_EQ(s.automatic, c.automatic);
    EXPECT_EQ(s.selected_id, c.selected);
    // Only codex is installed in the fixture.
    EXPECT_EQ(s.installed, c.selected == "a");
    ASSERT_EQ(s.profiles.size(), 2u);
    EXPECT_EQ(s.profiles[1].Name, "Beta");
    EXPECT_EQ(s.profiles[1].Target, "claude-code");
    EXPECT_EQ(s.profiles[1].Hash, "hash-b");
    EXPECT_EQ(s.profiles[1].Schema, 1);
    // attach() sets this message when it ends the previous connection, and it stands because the
    // list is not empty.
    EXPECT_EQ(s.message, text::scanToAuthorize);
    EXPECT_EQ(s.error, "");

    const http::consoleRoutes routes = runtimeRoutes(rc);
    ASSERT_EQ(routes.gets.size(), 2u);
    EXPECT_EQ(routes.gets[0].path, "/api/identity");
    EXPECT_EQ(routes.gets[1].path, "/api/activity");
    // The handler is called directly, without a server, and its answer is built from what
    // connect() stored: device_id from STATUS and public_key from the separate key command.
    json::value identity = routes.gets[0].answer();
    EXPECT_EQ(identity.text("device_id"), "tolva-emulator-0001");
    EXPECT_TRUE(identity.text("public_key").starts_with("-----BEGIN PUBLIC KEY-----"))
        << identity.text("public_key");
    console.reset();
  }
}

// attach() first sets the scan message and replaces it once the list has been read and found
// empty. An empty list is therefore a successful connection with its own message, not an error.
TEST_F(runtimeConnect, AnEmptyListAsksForAFile) {
  connected();
  runtimeState s = state();
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.profiles.empty());
  EXPECT_EQ(s.selected_id, "");
  EXPECT_EQ(s.message, nothingStored);
  EXPECT_EQ(toJSON(s).text("message"), nothingStored);
}

// Members the console does not know are passed over, whether plain text or a nested object, and
// the known ones beside them still load.
TEST_F(runtimeConnect, UnknownMembersOfAListedConfigurationLoad) {
  json::value extra = stored("a", "Alpha");
  extra.set("colour", "blue");
  extra.set("future", json::object{{"x", json::array{1, 2}}});
  emu.setPackages({extra});
  connected();
  runtimeState s = state();
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.profiles[0].ID, "a");
  EXPECT_EQ(s.profiles[0].Name, "Alpha");
  EXPECT_EQ(s.selected_id, "a");
}

// One bad entry rejects the whole list, even though "a" before it is valid: connect() fails and
// the previous list and selection stay. The old list (a, b) and the refused one (a, c) both have
// two entries, so the ID of the second tells them apart. All cases run on one console, so each
// failure must leave the state intact for the next.
TEST_F(runtimeConnect, AListWithAMemberOfTheWrongTypeLeavesTheListAsItWas) {
  emu.setPackages({stored("a", "Alpha"), stored("b", "Beta")});
  runtimeConsole& rc = connected();
  ASSERT_TRUE(rc.configurations().selectConfiguration("b"));
  struct {
    const char* name;
    const char* member;
    json::value value;
  } cases[] = {
      {"a number for the name", "name", json::value(5)},
      {"a text for demo", "demo", json::value("yes")},
      {"a text for the schema", "schema", json::value("1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::value bad = stored("c", "Gamma");
    bad.set(c.member, c.value);
    emu.setPackages({stored("a", "Alpha"), bad});
    EXPECT_FALSE(rc.devices().connect());
    runtimeState s = state();
    ASSERT_EQ(s.profiles.size(), 2u);
    EXPECT_EQ(s.profiles[1].ID, "b");
    EXPECT_EQ(s.selected_id, "b");
  }
}

// The fallback goes by the order of the new list, not the old one: with "b" gone from c, a the
// selection becomes "c", though "a" came first before. When the selected configuration is still
// listed, a new generation leaves the selection alone, as with "a" once "d" is added.
TEST_F(runtimeConnect, TheSelectionFallsBackToTheFirstWhenItsConfigurationIsGone) {
  emu.setPackages({stored("a", "Alpha"), stored("b", "Beta"), stored("c", "Gamma")});
  runtimeConsole& rc = connected();
  ASSERT_TRUE(rc.configurations().selectConfiguration("b"));
  EXPECT_EQ(state().selected_id, "b");
  // Seen by the maintenance task as a new list generation.
  emu.setPackages({stored("c", "Gamma"), stored("a", "Alpha")});
  EXPECT_TRUE(tick(1));
  runtimeState s = state();
  ASSERT_EQ(s.profiles.size(), 2u);
  EXPECT_EQ(s.selected_id, "c");
  // And a kept selection stays.
  ASSERT_TRUE(rc.configurations().selectConfiguration("a"));
  emu.setPackages({stored("c", "Gamma"), stored("a", "Alpha"), stored("d", "Delta")});
  EXPECT_TRUE(tick(2));
  EXPECT_EQ(state().profiles.size(), 3u);
  EXPECT_EQ(state().selected_id, "a");
}

TEST_F(runtimeConnect, SelectingAnUnknownConfigurationFails) {
  emu.setPackages({stored("a", "Alpha")});
  runtimeConsole& rc = connected();
  auto r = rc.configurations().selectConfiguration("zzz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Configuration not found.");
  EXPECT_EQ(state().selected_id, "a");
}

// A session is kept only while STATUS reports runtime_active as a true boolean and runtime_session
// as the console's own code. The text "true" does not count, and a locked storage ends the session
// even when both fields match.
TEST_F(runtimeConnect, AnActiveSessionEndsWhenTheDeviceNoLongerHoldsIt) {
  struct {
    const char* name;
    json::object status;
    bool kept;
  } cases[] = {
      {"held under the same code", {{"runtime_active", true}, {"runtime_session", "code-1"}}, true},
      {"no longer active", {{"runtime_active", false}, {"runtime_session", "code-1"}}, false},
      {"another session", {{"runtime_active", true}, {"runtime_session", "code-2"}}, false},
      {"active as text", {{"runtime_active", "true"}, {"runtime_session", "code-1"}}, false},
      {"storage locked",
       {{"storage_locked", true}, {"runtime_active", true}, {"runtime_session", "code-1"}},
       false},
  };
  emu.setPackages({stored("a", "Alpha")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtimeConsole& rc = connected();
    // The end of the session lies an hour ahead, so expiry cannot be what ends it here.
    runtimeConsoleTestAccess::activate(rc, "code-1", clock::now() + 1h);
    // Ending the session is a normal outcome of observing the device, so observe() succeeds in the
    // failing cases too.
    ASSERT_TRUE(observe(statusWith(c.status)));
    runtimeState s = state();
    EXPECT_EQ(s.active, c.kept);
    EXPECT_EQ(s.phase, c.kept ? phase::active : phase::locked);
    if (!c.kept) {
      EXPECT_EQ(s.message, text::notActive);
    }
    EXPECT_EQ(s.storage_locked, std::string(c.name) == "storage locked");
    console.reset();
  }
}

// A missing runtime_package fits the pending configuration, but one of the wrong type counts as
// another configuration. Callers can tell the two kinds of failure apart: a device that moved to
// another session carries an apiFailure payload with a code, while a lock or a changed list is a
// plain error text.
TEST_F(runtimeConnect, APendingAuthorizationChecksTheDeviceStillFitsIt) {
  struct {
    const char* name;
    std::function<void(runtimeTest&)> change;
    std::string error;   // empty: it fits
    bool moved = false;  // the error is the device's move to another session
  } cases[] = {
      {"its own configuration",
       [](runtimeTest& t) { t.emu.overrideStatus("runtime_package", "a"); }, ""},
      {"no runtime_package", [](runtimeTest& t) { t.emu.dropStatus("runtime_package"); }, ""},
      {"another configuration",
       [](runtimeTest& t) { t.emu.overrideStatus("runtime_package", "b"); }, "USB_SESSION", true},
      {"runtime_package as a number",
       [](runtimeTest& t) { t.emu.overrideStatus("runtime_package", 1); }, "USB_SESSION", true},
      {"storage locked",
       [](runtimeTest& t) {
         // The matching package is set as well, so that the lock is the one thing that does not
         // fit.
         t.emu.overrideStatus("runtime_package", "a");
         t.emu.setLocked(true);
       },
       "device storage locked"},
      {"a new list",
       [](runtimeTest& t) {
         t.emu.overrideStatus("runtime_package", "a");
         // "a" is still in the new list, yet the check fails: a changed list is enough by itself.
         t.emu.setPackages({stored("a", "Alpha"), stored("b", "Beta")});
       },
       "device configuration changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.reset(true);
    emu.setPackages({stored("a", "Alpha")});
    runtimeConsole& rc = connected();
    // The change comes after connecting, so the console still holds the old STATUS and list when
    // the check asks the device.
    c.change(*this);
    configuration pending;
    pending.ID = "a";
    result<> checked;
    {
      // The check talks to the device, so it runs under the link's lock, which this block releases
      // before the results are judged.
      std::lock_guard link(runtimeConsoleTestAccess::link(rc));
      checked = rc.devices().checkPendingDevice(runtimeConsoleTestAccess::device(rc), pending);
    }
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().text();
    } else {
      ASSERT_FALSE(checked);
      const auto* failure = checked.error().payload<server::apiFailure>();
      EXPECT_EQ(failure != nullptr, c.moved);
      if (c.moved) {
        EXPECT_EQ(failure->Code, c.error);
        EXPECT_EQ(failure->Status, 0);
        EXPECT_FALSE(failure->Retryable);
      } else {
        EXPECT_EQ(checked.error().text(), c.error);
      }
    }
    // A new list is read before the check fails.
    EXPECT_EQ(state().profiles.size(), std::string(c.name) == "a new list" ? 2u : 1u);
    console.reset();
    emu.restoreStatus("runtime_package");
    emu.setLocked(false);
  }
}

// Files copied onto the device's disk.
TEST_F(runtimeConnect, InTheBackgroundThePageOpensOncePerDeviceConnection) {
  std::vector<std::string> pages;
  start().hooks().background = true;
  console->setHost("127.0.0.1:8791");
  console->hooks().openBrowser = [&pages](const std::string& url) { pages.push_back(url); };
  console->maintenance().openOnConnection();  // no device yet
  EXPECT_TRUE(pages.empty());

  connected();
  console->maintenance().openOnConnection();
  connected();  // a reconnect within the same device connection
  console->maintenance().openOnConnection();
  EXPECT_EQ(pages, std::vector<std::string>{"http://127.0.0.1:8791"});

  // A new device connection allows another page, while the reconnect above did not. The third one
  // below opens nothing, as background is off by then, and the count stays at two.
  emu.newConnection();
  connected();
  console->maintenance().openOnConnection();
  EXPECT_EQ(pages.size(), 2u);

  console->hooks().background = false;
  emu.newConnection();
  connected();
  console->maintenance().openOnConnection();
  EXPECT_EQ(pages.size(), 2u);
}

// Builds the two STATUS replies of one dropped file. Both carry the id "x" and the same name, so
// the final state belongs to the file that was awaited.
class runtimeUsbDrop : public runtimeTest {
 protected:
  json::value awaiting() {
    return statusWith({{"status", "awaiting_import_confirmation"},
                       {"usb_import_state", "awaiting_confirmation"},
                       {"usb_import_id", "x"},
                       {"usb_import_name", "Xeno Route"}});
  }
  json::value finalState(std::string_view s) {
    return statusWith({{"status", "bound"},
                       {"usb_import_state", std::string(s)},
                       {"usb_import_id", "x"},
                       {"usb_import_name", "Xeno Route"}});
  }
};

constexpr const char* notConfirmed = "Import was not confirmed. Copy the file again to retry.";
constexpr const char* couldNotSave = "Could not save the configuration. Check the TF card.";

// The error is compared in every row, so an empty one demands that no error is shown.
struct finalCase {
  const char* state;
  const char* message;  // nullptr: not judged
  const char* error;
};
// Several states share a text: expired and cancelled, and likewise storage_failed and
// storage_locked. The last row stands for a state the console does not know, which must still end
// the wait, without an error.
const finalCase finalCases[] = {
    {"saved", text::savedScan, ""},
    {"already_saved", "This configuration is already saved. Scan to authorize.", ""},
    {"expired", nullptr, notConfirmed},
    {"cancelled", nullptr, notConfirmed},
    {"file_changed", nullptr,
     "The file changed before confirmation. Copy it again and press BOOT."},
    {"storage_failed", nullptr, couldNotSave},
    {"storage_locked", nullptr, couldNotSave},
    {"configuration_limit", nullptr,
     "Your Tolva has eight configurations. Remove one before importing."},
    {"invalid_configuration", nullptr,
     "Configuration signature or format rejected. Use a signed .quorvex file."},
    {"configuration_too_large", nullptr, "Configuration file is too large (maximum 8 KB)."},
    {"a_state_of_newer_firmware", nullptr, ""},
};

TEST_F(runtimeUsbDrop, AnAwaitedFileEndsTheConnectionAndAsksForBoot) {
  emu.setPackages({stored("a", "Alpha")});
  runtimeConsole& rc = connected();
  // A live session and an earlier error are put in place first; otherwise the checks that both are
  // gone would pass without anything having been cleared.
  runtimeConsoleTestAccess::activate(rc, "code-1", clock::now() + 1h);
  rc.showError(error("earlier"));
  ASSERT_TRUE(observe(awaiting()));
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::deviceImport);
  EXPECT_EQ(s.message, "Check Xeno Route on your Tolva. Press BOOT to save.");
  EXPECT_EQ(s.error, "");
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.authorization_url, "");
}

TEST_F(runtimeUsbDrop, EachFinalStateShowsItsOutcome) {
  for (const finalCase& c : finalCases) {
    SCOPED_TRACE(c.state);
    emu.setPackages({stored("a", "Alpha")});
    connected();
    // This moves the phase to deviceImport, so that locked below is a real change and not the
    // phase left by connecting.
    ASSERT_TRUE(observe(awaiting()));
    ASSERT_TRUE(observe(finalState(c.state)));
    runtimeState s = state();
    EXPECT_EQ(s.phase, phase::locked);
    EXPECT_EQ(s.error, c.error);
    if (c.message) {
      EXPECT_EQ(s.message, c.message);
    }
    EXPECT_EQ(s.selected_id, "a");  // no new generation: the selection stays
    console.reset();
  }
}

// A device may go on reporting a final state long after it was shown. The console must remember
// what it has shown across a reconnection, or an old error would return after the user had cleared
// it by reconnecting.
TEST_F(runtimeUsbDrop, TheSameFinalStateReportedAgainChangesNothing) {
  for (const finalCase& c : finalCases) {
    SCOPED_TRACE(c.state);
    emu.setPackages({stored("a", "Alpha")});
    runtimeConsole& rc = connected();
    ASSERT_TRUE(observe(awaiting()));
    // From here the device keeps reporting the final state.
    emu.overrideStatus("usb_import_state", c.state);
    // The fields are overridden in the emulator rather than passed to observe() once, so that the
    // reconnection and the tick below read the same final state too.
    emu.overrideStatus("usb_import_id", "x");
    emu.overrideStatus("usb_import_name", "Xeno Route");
    ASSERT_TRUE(observe(emu.status()));
    EXPECT_EQ(state().error, c.error);
    // A reconnection clears the error and the message; neither comes back.
    ASSERT_TRUE(rc.devices().connect());
    // connect() has already observed the repeated state once, at the end of attach(); this call
    // and the tick repeat it twice more.
    ASSERT_TRUE(observe(emu.status()));
    EXPECT_TRUE(tick(1));
    runtimeState s = state();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.message, text::scanToAuthorize);
    EXPECT_EQ(s.phase, phase::locked);
    console.reset();
    // The emulator outlives the console, so without this the next pass would connect to a device
    // that still reports this final state.
    for (const char* k : {"usb_import_state", "usb_import_id", "usb_import_name"}) {
      emu.restoreStatus(k);
    }
  }
}

// The file id is the same in both replies, so a different state alone makes the outcome new. Both
// states give the same text, and the empty error in between shows that it was set again. Neither
// was preceded by an awaited file, which is not required.
TEST_F(runtimeUsbDrop, AnotherFinalStateAfterACleanedErrorIsShown) {
  runtimeConsole& rc = connected();
  ASSERT_TRUE(observe(finalState("expired")));
  ASSERT_TRUE(rc.devices().connect());
  EXPECT_EQ(state().error, "");
  ASSERT_TRUE(observe(finalState("cancelled")));
  EXPECT_EQ(state().error, notConfirmed);
}

// The whole path through the emulator: the first tick finds the file awaiting BOOT, the press
// saves it, and the second tick finds it saved together with a new list. The selection then moves
// from "a" to the imported configuration, whereas a saved state without a new generation leaves it
// where it was.
TEST_F(runtimeUsbDrop, ASavedFileWithANewGenerationIsSelected) {
  emu.setPackages({stored("a", "Alpha")});
  connected();
  ASSERT_EQ(emu.usbDrop(acmeSigned().text, "acme.quorvex"), "awaiting_confirmation");
  EXPECT_TRUE(tick(1));
  EXPECT_EQ(state().phase, phase::deviceImport);
  EXPECT_EQ(state().message, "Check acme.quorvex on your Tolva. Press BOOT to save.");
  EXPECT_EQ(emu.pressBoot(), emulator::confirmation::import);
  EXPECT_TRUE(tick(2));
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::savedScan);
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.profiles.size(), 2u);
  EXPECT_EQ(s.profiles[1].Hash, acmeHash);
  EXPECT_EQ(s.selected_id, "acme-codex");
  // A later tick with nothing new keeps it so.
  EXPECT_TRUE(tick(4));
  EXPECT_EQ(state().selected_id, "acme-codex");
  EXPECT_EQ(state().message, text::savedScan);
}

// The saved message and the new list must appear together; otherwise a page polling in between
// would announce a configuration it cannot show yet.
TEST_F(runtimeUsbDrop, SavedIsShownOnlyWithTheNewList) {
  std::vector<std::string> messagesWhileReading;
  runtimeOps o = ops();
  o.open = [&](const std::string&) -> result<std::unique_ptr<device::runtimeBoard>> {
    return std::unique_ptr<device::runtimeBoard>(std::make_unique<hookedBoard>(
        emu, [&](std::string_view command) -> std::optional<result<json::value>> {
          if (command == device::cmd::packageList) {
            // This runs while the list command is under way, so it records what a page would see
            // at that moment. Returning nullopt then leaves the answer to the emulator.
            messagesWhileReading.push_back(console->snapshot().message);
          }
          return std::nullopt;
        }));
  };
  start(std::move(o));
  connected();
  ASSERT_EQ(emu.usbDrop(acmeSigned().text, "acme.quorvex"), "awaiting_confirmation");
  EXPECT_TRUE(tick(1));
  EXPECT_EQ(emu.pressBoot(), emulator::confirmation::import);
  // Connecting read the list as well; clearing leaves the reading made by the second tick as the
  // single one to judge.
  messagesWhileReading.clear();
  EXPECT_TRUE(tick(2));
  ASSERT_EQ(messagesWhileReading.size(), 1u);
  EXPECT_NE(messagesWhileReading[0], text::savedScan);
  EXPECT_EQ(state().message, text::savedScan);
  EXPECT_EQ(state().selected_id, "acme-codex");
}

// BOOT is never pressed. Moving the manual clock on by importLapse makes the device itself give
// up, and the next tick must show the same error as a reported "expired", with nothing added to
// the list.
TEST_F(runtimeUsbDrop, AnExpiredFileOnTheDeviceShowsItsError) {
  clock::manualScope clk;
  connected();
  ASSERT_EQ(emu.usbDrop(acmeSigned().text, "acme.quorvex"), "awaiting_confirmation");
  EXPECT_TRUE(tick(1));
  EXPECT_EQ(state().phase, phase::deviceImport);
  clk.advance(emulator::importLapse);  // the device's own lapse without BOOT
  EXPECT_TRUE(tick(2));
  EXPECT_EQ(state().phase, phase::locked);
  EXPECT_EQ(state().error, notConfirmed);
  EXPECT_TRUE(state().profiles.empty());
}

}  // namespace
}  // namespace quorvex::runtime
