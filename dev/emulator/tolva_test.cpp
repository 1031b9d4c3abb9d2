/*
 * Drives the emulated device through its text commands and checks replies, status and what a BOOT
 * press confirms. The typical path is a command that starts a wait, a look at the status and the
 * waiting kind, a press, and a check of the state left behind. Parameterized suites run one such
 * sequence over several commands, while single tests cover locked storage, queued and timed
 * presses, status overrides and refused commands. The tests that wait on a poll use the host's own
 * waitBound against the same device.
 */
#include "dev/emulator/tolva.h"

#include <gtest/gtest.h>

#include <thread>

#include "dev/emulator/emulator_test_fixtures.h"
#include "host/common/test_clock.h"
#include "host/device/board.h"

namespace quorvex::emulator {
namespace {

using namespace std::chrono_literals;
using testing::deviceTest;
using testing::parseJson;

// Uses the fixture's default settings, under which the device starts with a route and reports
// "bound".
class boundDevice : public deviceTest {};
// Starts without a route, so exports and profile switches are refused until a pairing completes.
class unboundDevice : public deviceTest {
 protected:
  unboundDevice() : deviceTest(settings{.bound = false}) {}
};

TEST_F(boundDevice, HelloAndStatusCarryEveryField) {
  EXPECT_EQ(ok("HELLO").text("product"), "QUORVEX");
  json::value reply = ok("STATUS");
  EXPECT_EQ(reply.text("type"), "status");
  for (std::string_view key : {"storage_locked", "package_remove", "usb_drop", "host_notice",
                               "runtime_auto", "runtime_active"}) {
    // The lookup comes first so that a missing field fails the expectation instead of
    // dereferencing null; the streamed key tells which field it was.
    EXPECT_TRUE(reply.find(key) && reply.find(key)->isBool()) << key;
  }
  for (std::string_view key :
       {"status", "device_id", "connection_id", "preferred_package", "runtime_package",
        "runtime_session", "usb_import_state", "usb_import_id", "usb_import_name"}) {
    EXPECT_TRUE(reply.find(key) && reply.find(key)->isString()) << key;
  }
  EXPECT_EQ(reply.num("runtime_protocol"), 1);
  EXPECT_TRUE(reply.num("package_generation").has_value());
  EXPECT_EQ(reply.text("status"), "bound");
  EXPECT_EQ(reply.find("nonce"), nullptr);  // only while a pairing is pending
}

// One command that needs BOOT, with the status expected during the wait and after each way of
// ending it. UNBIND is the row where the two endings differ: "unbound" after BOOT, "bound" after
// CANCEL.
struct waitCase {
  std::string command;
  std::string whileWaiting;
  confirmation kind;
  std::string afterBoot;
  std::string afterCancel;
};

class confirmationWaits : public deviceTest, public ::testing::WithParamInterface<waitCase> {};

// The cancelled round has to come first: once an UNBIND is confirmed there is no route left to
// return to. The press after CANCEL must confirm nothing, which shows that the wait itself ended
// and not just its status text.
TEST_P(confirmationWaits, WaitForBootAndEndOnCancel) {
  const waitCase& c = GetParam();
  ok(c.command);
  EXPECT_EQ(status(), c.whileWaiting);
  EXPECT_EQ(device.waiting(), c.kind);
  ok("CANCEL");
  EXPECT_EQ(status(), c.afterCancel);
  EXPECT_EQ(device.pressBoot(), confirmation::none);

  ok(c.command);
  EXPECT_EQ(device.pressBoot(), c.kind);
  EXPECT_EQ(status(), c.afterBoot);
  // For an export this depends on the confirmed flag, since the nonce stays set after the press.
  EXPECT_EQ(device.waiting(), confirmation::none);
}

// The switch and export rows end in "bound" either way, so they prove only that the wait starts
// and ends. The effect of a switch or an export is checked in the tests of their own further down.
INSTANTIATE_TEST_SUITE_P(Commands, confirmationWaits,
                         ::testing::Values(waitCase{"PROFILE_SWITCH demo-claude",
                                                    "awaiting_switch_confirmation",
                                                    confirmation::profileSwitch, "bound", "bound"},
                                           waitCase{"UNBIND", "awaiting_unbind_confirmation",
                                                    confirmation::unbind, "unbound", "bound"},
                                           waitCase{"CONFIG_GET", "awaiting_export_confirmation",
                                                    confirmation::exportRoute, "bound", "bound"}));

// The host sends no CANCEL after a switch, unbind or export that timed out, so the device may
// still wait for that one when the next request comes. One BOOT must confirm the newest
// request and nothing else: a stale UNBIND must never go through on the press meant for an
// export.
struct staleCase {
  std::string name;
  // Sent first and left unanswered, so its wait is still open when the request arrives.
  std::string stale;
  // A list because a pairing needs two commands, PAIR_START and CONFIG_PUSH, before BOOT has
  // anything to confirm.
  std::vector<std::string> request;
  std::string whileWaiting;
  confirmation kind;
  std::string afterBoot;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const staleCase& c, std::ostream* os) { *os << c.name; }
};

class staleRequests : public deviceTest, public ::testing::WithParamInterface<staleCase> {};

// Both presses matter, because waitingNow ranks the waits. If a stale switch survived a later
// export, it would rank higher and be confirmed by the first press. If a stale export survived a
// later switch, it would stay hidden until the second press, which must therefore confirm nothing.
TEST_P(staleRequests, GiveWayToTheNewestRequest) {
  const staleCase& c = GetParam();
  ok(c.stale);
  for (const std::string& command : c.request) ok(command);
  EXPECT_EQ(device.waiting(), c.kind);
  EXPECT_EQ(status(), c.whileWaiting);
  EXPECT_EQ(device.pressBoot(), c.kind);
  EXPECT_EQ(status(), c.afterBoot);
  EXPECT_EQ(device.waiting(), confirmation::none);
  EXPECT_EQ(device.pressBoot(), confirmation::none);
}

// In PairingThenSwitch no grant is pushed, so waiting() could not reveal a leftover pairing. The
// final "bound" does, because a pairing still open would read "pending".
INSTANTIATE_TEST_SUITE_P(Commands, staleRequests,
                         ::testing::Values(staleCase{"SwitchThenExport",
                                                     "PROFILE_SWITCH demo-claude",
                                                     {"CONFIG_GET"},
                                                     "awaiting_export_confirmation",
                                                     confirmation::exportRoute,
                                                     "bound"},
                                           staleCase{"UnbindThenExport",
                                                     "UNBIND",
                                                     {"CONFIG_GET"},
                                                     "awaiting_export_confirmation",
                                                     confirmation::exportRoute,
                                                     "bound"},
                                           staleCase{"ExportThenSwitch",
                                                     "CONFIG_GET",
                                                     {"PROFILE_SWITCH demo-claude"},
                                                     "awaiting_switch_confirmation",
                                                     confirmation::profileSwitch,
                                                     "bound"},
                                           staleCase{"ExportThenUnbind",
                                                     "CONFIG_GET",
                                                     {"UNBIND"},
                                                     "awaiting_unbind_confirmation",
                                                     confirmation::unbind,
                                                     "unbound"},
                                           staleCase{"SwitchThenPairing",
                                                     "PROFILE_SWITCH demo-claude",
                                                     {"PAIR_START", R"(CONFIG_PUSH {"grant":1})"},
                                                     "pending",
                                                     confirmation::pairing,
                                                     "bound"},
                                           staleCase{"PairingThenSwitch",
                                                     "PAIR_START",
                                                     {"PROFILE_SWITCH demo-claude"},
                                                     "awaiting_switch_confirmation",
                                                     confirmation::profileSwitch,
                                                     "bound"}),
                         [](const auto& info) { return info.param.name; });

// STATUS doesn't carry the active profile's id, so the test reads it back through an export. That
// takes two presses, one for the switch and one for the export.
TEST_F(boundDevice, SwitchMakesTheChosenProfileActive) {
  json::value second = tolva::demoProfile();
  second.set("id", "second");
  device.setProfiles({tolva::demoProfile(), second});
  EXPECT_EQ(failure("PROFILE_SWITCH nobody"), "device: unknown_profile");
  ok("PROFILE_SWITCH second");
  device.pressBoot();
  // Without an argument CONFIG_GET opens an export and returns its nonce; with that nonce it
  // collects the profile once BOOT has confirmed.
  std::string nonce = ok("CONFIG_GET").text("export_nonce");
  device.pressBoot();
  EXPECT_EQ(ok("CONFIG_GET " + nonce).find("profile")->text("id"), "second");
}

// The same nonce is refused before the press and accepted after it, so the press alone makes the
// difference. A different nonce is still refused once an export has been confirmed.
TEST_F(boundDevice, ExportReturnsTheRouteOnlyAfterBoot) {
  std::string nonce = ok("CONFIG_GET").text("export_nonce");
  ASSERT_FALSE(nonce.empty());
  EXPECT_EQ(failure("CONFIG_GET " + nonce), "device: not_confirmed");
  device.pressBoot();
  EXPECT_EQ(*ok("CONFIG_GET " + nonce).find("profile"), tolva::demoProfile());
  EXPECT_EQ(failure("CONFIG_GET 0123"), "device: invalid_nonce");
}

// Both commands must fail at once rather than start a wait that has no route to act on.
TEST_F(unboundDevice, ExportNeedsAPairing) {
  EXPECT_EQ(failure("CONFIG_GET"), "device: not_bound");
  EXPECT_EQ(failure("PROFILE_SWITCH demo-claude"), "device: not_bound");
}

// A grant as the host pushes it, and the id of the profile the device should hold after BOOT.
struct pairingCase {
  std::string name;
  std::string grant;
  std::string storedId;
};

class pairing : public deviceTest, public ::testing::WithParamInterface<pairingCase> {
 protected:
  pairing() : deviceTest(settings{.bound = false}) {}
};

// Follows one pairing from PAIR_START through the link and the grant to BOOT, then reads the
// stored route back.
TEST_P(pairing, ResumesThroughStatusAndStoresTheGrantedRoute) {
  json::value start = ok("PAIR_START");
  EXPECT_EQ(start.text("type"), "pair");
  std::string nonce = start.text("nonce");
  ASSERT_FALSE(nonce.empty());
  // A later run resumes from STATUS alone.
  json::value resumed = ok("STATUS");
  EXPECT_EQ(resumed.text("status"), "pending");
  EXPECT_EQ(resumed.text("nonce"), nonce);
  EXPECT_EQ(resumed.text("device_id"), start.text("device_id"));

  // The link is accepted only with the nonce of the pairing under way.
  EXPECT_EQ(failure(R"(PAIR_URL {"nonce":"other","url":"https://x"})"), "device: invalid_nonce");
  ok(R"(PAIR_URL {"nonce":")" + nonce + R"(","url":"https://quorvex.app/p/ABC"})");
  EXPECT_EQ(device.snapshot().text("pair_url"), "https://quorvex.app/p/ABC");

  ok("CONFIG_PUSH " + GetParam().grant);
  // The grant doesn't change the status text; it only gives BOOT something to confirm. The host
  // sees the change from "pending" to "bound" after the press.
  EXPECT_EQ(status(), "pending");
  EXPECT_EQ(device.pressBoot(), confirmation::pairing);
  EXPECT_EQ(status(), "bound");
  // The pairing's own nonce opens the export here, with no second press, because confirm keeps it
  // as pairedNonce.
  json::value profile = *ok("CONFIG_GET " + nonce).find("profile");
  EXPECT_EQ(profile.text("id"), GetParam().storedId);
  EXPECT_FALSE(profile.text("key").empty());
}

// Only the first grant carries a profile object, so its id is stored. The other three have no
// profile, a string in its place, or no object at all, and each ends with the demo profile.
INSTANTIATE_TEST_SUITE_P(
    Grants, pairing,
    ::testing::Values(
        pairingCase{"ProfileInGrant",
                    R"({"profile":{"id":"granted","key":"k-1","name":"Granted"},"v":1})",
                    "granted"},
        pairingCase{"NoProfile", R"({"token":"abc"})", "demo-claude"},
        pairingCase{"ProfileNotAnObject", R"({"profile":"granted"})", "demo-claude"},
        pairingCase{"NotAnObject", R"("opaque")", "demo-claude"}),
    [](const auto& info) { return info.param.name; });

// Well-formed arguments show that the refusal comes from the missing pairing. CANCEL then drops a
// pairing that has no grant yet and leaves the device unbound.
TEST_F(unboundDevice, PairingCommandsNeedAPendingPairing) {
  EXPECT_EQ(failure(R"(CONFIG_PUSH {"a":1})"), "device: not_pairing");
  EXPECT_EQ(failure(R"(PAIR_URL {"nonce":"n","url":"u"})"), "device: not_pairing");
  ok("PAIR_START");
  ok("CANCEL");
  EXPECT_EQ(status(), "unbound");
}

// The lock holds back the press, not the command: UNBIND is accepted and keeps waiting. After
// unlocking, the next press confirms that same request without its being sent again.
TEST_F(boundDevice, LockedStorageBlocksBootAndStopsWaitBound) {
  device.setLocked(true);
  EXPECT_TRUE(ok("STATUS").flag("storage_locked"));
  ok("UNBIND");
  EXPECT_EQ(device.pressBoot(), confirmation::none);
  // Must end with the lock error, which tells the user more than running out the 30 s would.
  auto waited = device::waitBound(context::background(), board, "unbound", 30s);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "device storage locked");
  device.setLocked(false);
  EXPECT_EQ(device.pressBoot(), confirmation::unbind);
  EXPECT_EQ(status(), "unbound");
}

// The polls' sleeps pass on the manual clock; the press comes whenever the other thread runs.
TEST_F(boundDevice, WaitBoundSeesAPressFromAnotherThread) {
  clock::manualScope clk;
  // Sent before the polling starts, so the status already reads "awaiting_switch_confirmation" and
  // waitBound can't take the earlier "bound" for the result.
  ok("PROFILE_SWITCH demo-claude");
  // Declared after the clock scope, so the thread is joined before that scope ends.
  std::jthread boot([&] {
    if (device.awaitConfirmation(5s)) device.pressBoot();
  });
  result<> bound;
  clk.advanceWhileBlocked(
      [&] { bound = device::waitBound(context::background(), board, "bound", 30s); });
  EXPECT_TRUE(bound);
}

// The press is queued before anything waits, and UNBIND uses it up: the status is already
// "unbound" with no pressBoot call in between.
TEST_F(boundDevice, QueuedPressConfirmsTheNextWaitAtOnce) {
  device.queuePress();
  ok("UNBIND");
  EXPECT_EQ(status(), "unbound");
}

// The press comes 2 s into the wait on the clock, never earlier; the poll that sees it is the one
// at 2 s or, when it ran just before the press, the next.
TEST_F(boundDevice, AutoPressConfirmsAfterItsDelay) {
  clock::manualScope clk;
  device.setAutoPress(2s);
  ok("UNBIND");
  result<> unbound;
  auto took = clk.advanceWhileBlocked(
      [&] { unbound = device::waitBound(context::background(), board, "unbound", 30s); });
  EXPECT_TRUE(unbound);
  // The lower bound catches a press that came early, the upper one a poll that missed it.
  EXPECT_GE(took, 2s);
  EXPECT_LE(took, 2s + device::statusPollInterval);
  device.setAutoPress(std::nullopt);
}

// The timeout is short because the call has to run it out in full.
TEST_F(boundDevice, AwaitConfirmationTimesOutWhenNothingWaits) {
  EXPECT_FALSE(device.awaitConfirmation(20ms));
}

// Overrides and drops change the reply, not the device: once they are restored, the computed
// "unbound" and the lock field are back.
TEST_F(unboundDevice, StatusOverridesWinAndDroppedFieldsVanish) {
  device.overrideStatus("status", "bound");
  // Differs from the computed value of 1, so the check can't pass without the override.
  device.overrideStatus("runtime_protocol", 2);
  device.dropStatus("storage_locked");
  json::value reply = ok("STATUS");
  EXPECT_EQ(reply.text("status"), "bound");
  EXPECT_EQ(reply.num("runtime_protocol"), 2);
  EXPECT_EQ(reply.find("storage_locked"), nullptr);
  device.restoreStatus("status");
  device.restoreStatus("storage_locked");
  reply = ok("STATUS");
  EXPECT_EQ(reply.text("status"), "unbound");
  EXPECT_NE(reply.find("storage_locked"), nullptr);
}

TEST_F(boundDevice, ProductChangesHello) {
  device.setProduct("OTHER");
  EXPECT_EQ(ok("HELLO").text("product"), "OTHER");
}

TEST_F(boundDevice, HostNoticeIsRemembered) {
  ok(R"(HOST_NOTICE {"code":"NETWORK","retrying":true})");
  // Compares the whole notice as JSON, so a lost or altered field fails too.
  EXPECT_EQ(*device.snapshot().find("notice"), parseJson(R"({"code":"NETWORK","retrying":true})"));
}

// A command the device must refuse, and the full error text the host side gives for it.
struct refusal {
  std::string command;
  std::string error;
};

class refusals : public deviceTest, public ::testing::WithParamInterface<refusal> {};

TEST_P(refusals, AnswerWithAnErrorReply) {
  EXPECT_EQ(failure(GetParam().command), GetParam().error);
}

// The "hello" row shows that command names are case-sensitive. The PAIR_URL row runs with no
// pairing open yet expects "invalid_argument", so an unreadable argument is reported ahead of the
// missing pairing. Without a session, SESSION_URL and SESSION_GRANT answer "no_session", but
// SESSION_PROVE answers "session_inactive".
INSTANTIATE_TEST_SUITE_P(
    Commands, refusals,
    ::testing::Values(refusal{"REBOOT", "device: unknown_command"},
                      refusal{"hello", "device: unknown_command"},
                      refusal{"PAIR_URL {nonce}", "device: invalid_argument"},
                      refusal{"PACKAGE_IMPORT []", "device: invalid_argument"},
                      refusal{R"(PACKAGE_IMPORT {"payload":"!!","signature":""})",
                              "device: invalid_configuration"},
                      refusal{R"(SESSION_URL {"nonce":"n","url":"u"})", "device: no_session"},
                      refusal{R"(SESSION_GRANT {"code":"C"})", "device: no_session"},
                      refusal{R"(SESSION_PROVE {"c":1})", "device: session_inactive"},
                      refusal{R"(SESSION_START {"host_id":"h","package_id":"none"})",
                              "device: unknown_package"}));

}  // namespace
}  // namespace quorvex::emulator
