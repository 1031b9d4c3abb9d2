/*
 * Sends control lines through control() to a device with an in-process board and no
 * pseudo-terminal server. Two tables hold most of the cases: one checks the last answer of a
 * sequence and then its effect on the device or its replies, the other follows USB imports to the
 * state and file name that STATUS reports. The fixture tests at the end cover what the tables do
 * not, mainly exchanges where board commands and control lines alternate. The fixture builds a new
 * device for each test, so faults and settings do not carry over.
 */
#include "dev/emulator/control.h"

#include <gtest/gtest.h>

#include <functional>

#include "dev/emulator/emulator_test_fixtures.h"

namespace quorvex::emulator {
namespace {

using testing::deviceTest;

// lines must hold at least one entry, as the test reads its last element. check is null where the
// answer alone is the point, mostly for refused lines.
struct controlCase {
  std::string name;
  std::vector<std::string> lines;  // all but the last must answer "ok"
  std::string answer;              // of the last line
  std::function<void(tolva&, inProcessBoard&)> check;
};

class controls : public deviceTest, public ::testing::WithParamInterface<controlCase> {};

TEST_P(controls, AnswerAndTakeEffect) {
  const controlCase& c = GetParam();
  // Stops before the last line, whose answer is compared separately. Setup lines use ASSERT
  // because a final answer after a failed setup would mean nothing.
  for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
    ASSERT_EQ(control(c.lines[i], device, nullptr).answer, "ok") << c.lines[i];
  }
  EXPECT_EQ(control(c.lines.back(), device, nullptr).answer, c.answer);
  // A nullptr in the table becomes an empty std::function, which tests as false here.
  if (c.check) c.check(device, board);
}

// Returns the field as JSON text, so strings keep their quotes: an unbound device compares as
// R"("unbound")", while true and 1 stand bare. A missing key gives the text of a default
// json::value, and a failed command gives `failed`, which is not valid JSON and so cannot be
// mistaken for a field.
std::string statusOf(inProcessBoard& board, std::string_view key) {
  auto reply = board.command(context::background(), "STATUS");
  return reply ? json::write(reply->find(key) ? *reply->find(key) : json::value()) : "failed";
}

// The name of each row becomes part of the test's name, so it must be unique and made of letters
// and digits. As no server is passed, `replug` can be checked only for its refusal.
INSTANTIATE_TEST_SUITE_P(
    Lines, controls,
    ::testing::Values(
        controlCase{"PressWithNothingWaiting", {"press"}, "ok none", nullptr},
        controlCase{
            "LockShowsInStatus",
            {"lock"},
            "ok",
            [](tolva&, inProcessBoard& b) { EXPECT_EQ(statusOf(b, "storage_locked"), "true"); }},
        controlCase{
            "UnlockAfterLock",
            {"lock", "unlock"},
            "ok",
            [](tolva&, inProcessBoard& b) { EXPECT_EQ(statusOf(b, "storage_locked"), "false"); }},
        controlCase{
            "SetTakesJson",
            {R"(set runtime_auto true)"},
            "ok",
            [](tolva&, inProcessBoard& b) { EXPECT_EQ(statusOf(b, "runtime_auto"), "true"); }},
        controlCase{"SetRefusesBrokenJson",
                    {"set status bound"},
                    "error set wants a key and a JSON value",
                    nullptr},
        controlCase{
            "DropThenRestore",
            {"drop runtime_protocol", "restore runtime_protocol"},
            "ok",
            [](tolva&, inProcessBoard& b) { EXPECT_EQ(statusOf(b, "runtime_protocol"), "1"); }},
        controlCase{
            "ResetUnbound",
            {"reset unbound"},
            "ok",
            [](tolva&, inProcessBoard& b) { EXPECT_EQ(statusOf(b, "status"), R"("unbound")"); }},
        controlCase{
            "ResetWantsAState", {"reset maybe"}, "error reset wants bound or unbound", nullptr},
        controlCase{"ProductChangesHello",
                    {"product OTHER"},
                    "ok",
                    [](tolva&, inProcessBoard& b) {
                      // Read from HELLO, since the product name is part of the greeting.
                      EXPECT_EQ(b.command(context::background(), "HELLO")->text("product"),
                                "OTHER");
                    }},
        controlCase{"ProfilesWantAnArray",
                    {R"(profiles {"id":"a"})"},
                    "error profiles wants a JSON array",
                    nullptr},
        controlCase{"PackagesAreListed",
                    {R"(packages [{"id":"p1","package_hash":"h"}])"},
                    "ok",
                    [](tolva&, inProcessBoard& b) {
                      EXPECT_EQ(
                          json::write(
                              *b.command(context::background(), "PACKAGE_LIST")->find("packages")),
                          R"([{"id":"p1","package_hash":"h"}])");
                    }},
        controlCase{"NoiseAndEventAreInjected",
                    {"noise hello there", "event"},
                    "ok",
                    [](tolva& d, inProcessBoard&) {
                      // Three pieces are expected: the two injected lines, each ended with a line
                      // feed, and then the reply to STATUS. The bare `event` has been filled in
                      // with the button event.
                      auto out = d.handle("STATUS");
                      ASSERT_EQ(out.pieces.size(), 3u);
                      EXPECT_EQ(out.pieces[0].bytes, "hello there\n");
                      EXPECT_EQ(out.pieces[1].bytes, "{\"type\":\"event\",\"event\":\"button\"}\n");
                    }},
        controlCase{"SplitCutsTheNextReply",
                    {"split 4 10"},
                    "ok",
                    [](tolva& d, inProcessBoard&) {
                      auto out = d.handle("STATUS");
                      EXPECT_EQ(out.pieces.size(), 4u);
                      // The gap shows up as a delay on the second piece, counted from the piece
                      // before it; inProcessBoard adds such delays up to find when a piece
                      // arrives.
                      EXPECT_EQ(out.pieces[1].delay, std::chrono::milliseconds(10));
                      EXPECT_EQ(d.handle("STATUS").pieces.size(), 1u);  // one-shot
                    }},
        controlCase{"SplitWantsACount",
                    {"split zero"},
                    "error split wants a count and optional milliseconds",
                    nullptr},
        controlCase{"LateDelaysTheNextReply",
                    {"late 6000"},
                    "ok",
                    [](tolva& d, inProcessBoard&) {
                      // Lateness travels as a number on the piece, which inProcessBoard weighs
                      // against the reply deadline. at(0) throws if there is no piece, where [0]
                      // would be undefined.
                      EXPECT_EQ(d.handle("STATUS").pieces.at(0).delay, std::chrono::seconds(6));
                    }},
        controlCase{"SilenceOnStays",
                    {"silence on"},
                    "ok",
                    [](tolva& d, inProcessBoard&) {
                      // Asked twice, because a standing silence must outlast the first unanswered
                      // command, unlike `silence once`.
                      EXPECT_TRUE(d.handle("STATUS").pieces.empty());
                      EXPECT_TRUE(d.handle("STATUS").pieces.empty());
                    }},
        controlCase{
            "SilenceOff",
            {"silence on", "silence off"},
            "ok",
            [](tolva& d, inProcessBoard&) { EXPECT_EQ(d.handle("STATUS").pieces.size(), 1u); }},
        controlCase{"OversizeHasNoLineFeed",
                    {"oversize"},
                    "ok",
                    [](tolva& d, inProcessBoard&) {
                      auto out = d.handle("STATUS");
                      // An ASSERT, since the next lines index the first piece.
                      ASSERT_EQ(out.pieces.size(), 1u);
                      EXPECT_GT(out.pieces[0].bytes.size(), 16384u);
                      // Without a line feed a reader can never complete the line, so its buffer
                      // grows until the size limit fails the command.
                      EXPECT_EQ(out.pieces[0].bytes.find('\n'), std::string::npos);
                    }},
        controlCase{"DisappearHangsUp",
                    {"disappear"},
                    "ok",
                    [](tolva& d, inProcessBoard&) { EXPECT_TRUE(d.handle("STATUS").hangup); }},
        controlCase{"AutoPressWantsANumber",
                    {"auto-press soon"},
                    "error auto-press wants milliseconds or off",
                    nullptr},
        controlCase{"AwaitTimesOut", {"await 10"}, "error timeout", nullptr},
        controlCase{"ServerControlsNeedAServer", {"replug"}, "error no pseudo-terminal", nullptr},
        controlCase{"UnknownControl", {"jump"}, "error unknown control: jump", nullptr}),
    [](const auto& info) { return info.param.name; });

// Unlike controlCase, each line has its own expected answer, because refusals and states in the
// middle of a sequence are part of what is tested. The two fields at the end hold plain text, not
// JSON.
struct usbControlCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> lines;  // each with its answer
  std::string state;                                       // usb_import_state after
  std::string fileName;                                    // usb_import_name after
};

class usbControls : public deviceTest, public ::testing::WithParamInterface<usbControlCase> {};

TEST_P(usbControls, DropFilesAndEndImports) {
  for (const auto& [line, answer] : GetParam().lines) {
    // Prints only the first 60 characters on failure, as a usb-drop line carries a whole signed
    // envelope. EXPECT lets the rest of the sequence run.
    EXPECT_EQ(control(line, device, nullptr).answer, answer) << line.substr(0, 60);
  }
  // json::write quotes the expected text just as statusOf does for the reported field, so both
  // sides compare as JSON strings.
  EXPECT_EQ(statusOf(board, "usb_import_state"), json::write(GetParam().state));
  EXPECT_EQ(statusOf(board, "usb_import_name"), json::write(GetParam().fileName));
}

// Signed by testSigner, whose public key deviceTest installs as the trust key. The payload is the
// same on each call, so PressSaves can drop it again under another name and get already_saved.
// ECDSA signatures usually differ between calls, so do not compare two of these files byte for
// byte.
std::string signedFile() {
  return testing::envelope(testing::configurationPayload("usb-1", "From USB"));
}

// A drop without a name is reported as configuration.quorvex. Contents that are not a valid file
// end the import at once, so a later usb-result finds nothing waiting; a usb-result with an
// unknown state is refused and leaves the wait as it was.
INSTANTIATE_TEST_SUITE_P(
    Lines, usbControls,
    ::testing::Values(
        usbControlCase{"DropWithoutAName",
                       {{"usb-drop " + signedFile(), "ok awaiting_confirmation"}},
                       "awaiting_confirmation",
                       "configuration.quorvex"},
        usbControlCase{"DropWithAName",
                       {{"usb-drop acme.quorvex " + signedFile(), "ok awaiting_confirmation"}},
                       "awaiting_confirmation",
                       "acme.quorvex"},
        usbControlCase{"DropOfABadFileEndsAtOnce",
                       {{"usb-drop bad.quorvex hello", "ok invalid_configuration"},
                        {"usb-result saved", "error no usb import waiting"}},
                       "invalid_configuration",
                       "bad.quorvex"},
        usbControlCase{"ResultEndsTheWait",
                       {{"usb-drop a.quorvex " + signedFile(), "ok awaiting_confirmation"},
                        {"usb-result file_changed", "ok"},
                        {"waiting", "ok none"}},
                       "file_changed",
                       "a.quorvex"},
        usbControlCase{"PressSaves",
                       {{"usb-drop a.quorvex " + signedFile(), "ok awaiting_confirmation"},
                        {"press", "ok import"},
                        {"usb-drop b.quorvex " + signedFile(), "ok already_saved"}},
                       "already_saved",
                       "b.quorvex"},
        usbControlCase{"ResultWantsAFinalState",
                       {{"usb-drop a.quorvex " + signedFile(), "ok awaiting_confirmation"},
                        {"usb-result maybe", "error unknown usb import state maybe"}},
                       "awaiting_confirmation",
                       "a.quorvex"},
        usbControlCase{"DropWantsContents",
                       {{"usb-drop", "error usb-drop wants a file's contents"},
                        {"usb-drop a.quorvex", "error usb-drop wants a file's contents"}},
                       "",
                       ""}),
    [](const auto& info) { return info.param.name; });

class controlFlow : public deviceTest {};

TEST_F(controlFlow, AwaitThenPressConfirmsTheWait) {
  // UNBIND is answered while its confirmation is still open. `waiting` and `await` only report the
  // open confirmation, which is why `press` can still find and confirm it afterwards.
  ASSERT_TRUE(board.command(context::background(), "UNBIND"));
  EXPECT_EQ(control("waiting", device, nullptr).answer, "ok unbind");
  EXPECT_EQ(control("await 1000", device, nullptr).answer, "ok unbind");
  EXPECT_EQ(control("press", device, nullptr).answer, "ok unbind");
  // The binding is checked after the press, the step that completes the unbind.
  EXPECT_EQ(board.command(context::background(), "STATUS")->text("status"), "unbound");
}

TEST_F(controlFlow, ReceivedListsCommandsUntilCleared) {
  ASSERT_TRUE(board.command(context::background(), "HELLO"));
  ASSERT_TRUE(board.command(context::background(), "DEVICE_KEY"));
  // Commands are listed in order of arrival. Control lines do not count as received commands: the
  // list is empty after the clear, although two `received` lines were sent before.
  EXPECT_EQ(control("received", device, nullptr).answer, R"(ok ["HELLO","DEVICE_KEY"])");
  EXPECT_EQ(control("received clear", device, nullptr).answer, "ok");
  EXPECT_EQ(control("received", device, nullptr).answer, "ok []");
}

TEST_F(controlFlow, QuitIsReported) {
  controlResult r = control("quit", device, nullptr);
  EXPECT_EQ(r.answer, "ok");
  EXPECT_TRUE(r.quit);
  // quit belongs to the result of one line and is not remembered, so the next control reports
  // false again.
  EXPECT_FALSE(control("press", device, nullptr).quit);
}

TEST_F(controlFlow, StateIsOneJsonLine) {
  std::string answer = control("state", device, nullptr).answer;
  ASSERT_TRUE(answer.starts_with("ok {"));
  // Drops the three characters of "ok " and keeps the opening brace; the ASSERT above guarantees
  // that they are there.
  auto parsed = json::parse(answer.substr(3));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value.text("waiting"), "none");
  // status is an object nested in the state, with a status field of its own; a new test device
  // starts out bound.
  EXPECT_EQ(parsed->value.find("status")->text("status"), "bound");
}

}  // namespace
}  // namespace quorvex::emulator
