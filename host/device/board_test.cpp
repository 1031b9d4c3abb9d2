/*
 * Drives Board and waitBound against a scripted serial port and a manual clock. A test queues
 * chunks, silences or errors on the script, or answers from a write hook, then sends commands and
 * checks the reply, the frames written and often the number of reads. Where time has to pass, the
 * call runs inside advanceWhileBlocked and the time it took is compared with the expected wait.
 * Board keeps unread bytes between commands, so the order of the commands within a test matters.
 */
#include "host/device/board.h"

#include <gtest/gtest.h>

#include "host/common/test_clock.h"
#include "host/device/device_test_fixtures.h"

namespace quorvex::device {
namespace {

using testing::portScript;

// Members are built in declaration order and destroyed in reverse: the clock comes first so that
// it outlives the script and the board, and the script precedes the board that takes its port.
class BoardTest : public ::testing::Test {
 protected:
  // Silent reads wait out the port's read time-out on the clock; the tests that need time to pass
  // move it with advanceWhileBlocked.
  clock::manualScope clk;
  // Shared, so that the test can go on queueing input and reading the records after the board has
  // taken its port.
  std::shared_ptr<portScript> script = std::make_shared<portScript>();
  Board board{script->port()};
};

// One command against a device that sends these chunks: the reply's `key` or the error text.
struct lineCase {
  // Becomes the test's name suffix, so it must be unique in its suite and hold only characters
  // that googletest allows in names.
  std::string name;
  // Given without the line feed, which command() adds.
  std::string command;
  // Fed to the port in order; an empty entry stands for a read that brings nothing.
  std::vector<std::string> chunks;
  std::string key;   // member of the reply to check, when the command succeeds
  std::string want;  // its text, or the error text when key is empty
  // Found by googletest through argument-dependent lookup; failures then show the case's name
  // instead of the raw bytes of the struct.
  friend void PrintTo(const lineCase& c, std::ostream* os) { *os << c.name; }
};

class LineProtocolTest : public BoardTest, public ::testing::WithParamInterface<lineCase> {};

// Queues all input before the command is sent, so the reply depends only on how the lines are
// split and judged.
TEST_P(LineProtocolTest, JudgesLines) {
  const lineCase& c = GetParam();
  for (const std::string& chunk : c.chunks)
    chunk.empty() ? script->silence() : script->chunk(chunk);
  auto reply = board.command(context::background(), c.command);
  // Exactly one frame: passing over a line must not send the command again.
  EXPECT_EQ(script->writes(), std::vector<std::string>{c.command + "\n"});
  if (c.key.empty()) {
    ASSERT_FALSE(reply) << json::write(*reply);
    EXPECT_EQ(reply.error().text(), c.want);
  } else {
    ASSERT_TRUE(reply) << reply.error().text();
    const json::value* got = reply->find(c.key);
    ASSERT_NE(got, nullptr);
    // Text is compared without its quotes, other values by their JSON form, so a case can expect 3
    // or true as plain text.
    EXPECT_EQ(got->isString() ? *got->asString() : json::write(*got), c.want);
  }
}

// The line feed is included: without it the line would stay in the board's buffer and no reply
// would be found.
const std::string statusBound = R"({"type":"status","status":"bound"})"
                                "\n";

// In the first case the banner and the broken object do not parse, [1,2], 42 and null parse but
// are no objects, and the event and boot lines are dropped by type, which leaves the status line.
// A trailing carriage return is harmless because JSON counts it as white space. The pair line
// shows the type filter from both sides: STATUS skips it, while PROFILE_LIST, which has no filter,
// takes it as its reply. The type is judged before the error member, and only an error that is
// text makes the command fail.
INSTANTIATE_TEST_SUITE_P(
    Board, LineProtocolTest,
    ::testing::Values(lineCase{"NoiseAndBannersPassedOver",
                               "STATUS",
                               {"ESP-ROM:esp32s3-20210327\n",
                                R"({"type":"event","button":"boot"})"
                                "\n",
                                R"({"type":"boot","status":"x"})"
                                "\n",
                                "[1,2]\n42\nnull\n{\"broken\n\n", statusBound},
                               "status",
                               "bound"},
                      lineCase{"SplitReplyJoined",
                               "STATUS",
                               {R"({"type":"sta)", "", R"(tus","status":"bo)", R"(und"})", "\n"},
                               "status",
                               "bound"},
                      lineCase{"CarriageReturnBeforeLineFeed",
                               "STATUS",
                               {"{\"type\":\"status\",\"status\":\"bound\"}\r\n"},
                               "status",
                               "bound"},
                      lineCase{"ErrorReplyFails",
                               "PROFILE_SWITCH p1",
                               {R"({"type":"error","error":"no such profile"})"
                                "\n"},
                               "",
                               "device: no such profile"},
                      lineCase{"ErrorOnAnyTypeFails",
                               "PACKAGE_LIST",
                               {R"({"error":"storage locked"})"
                                "\n"},
                               "",
                               "device: storage locked"},
                      lineCase{"ErrorTypeWithoutTextIsAReply",
                               "STATUS",
                               {R"({"type":"error","code":3})"
                                "\n"},
                               "code",
                               "3"},
                      lineCase{"ErrorThatIsNotTextIsAReply",
                               "UNBIND",
                               {R"({"error":5,"ok":true})"
                                "\n"},
                               "ok",
                               "true"},
                      lineCase{"StatusPassesOverPairLine",
                               "STATUS",
                               {R"({"type":"pair","nonce":"n1"})"
                                "\n",
                                statusBound},
                               "status",
                               "bound"},
                      lineCase{"ProfileListTakesPairLine",
                               "PROFILE_LIST",
                               {R"({"type":"pair","nonce":"n1"})"
                                "\n",
                                statusBound},
                               "nonce",
                               "n1"},
                      lineCase{"PairStartPassesOverStatusLine",
                               "PAIR_START",
                               {statusBound, R"({"type":"pair","nonce":"n2"})"
                                             "\n"},
                               "nonce",
                               "n2"},
                      lineCase{"HelloPassesOverUntypedAndNonTextTypes",
                               "HELLO",
                               {R"({"product":"X"})"
                                "\n",
                                R"({"type":7,"product":"Y"})"
                                "\n",
                                R"({"type":"status","product":"QUORVEX"})"
                                "\n"},
                               "product",
                               "QUORVEX"},
                      lineCase{"OtherWordTakesNonTextType",
                               "CONFIG_GET abc",
                               {R"({"type":7,"profile":"p"})"
                                "\n"},
                               "profile",
                               "p"},
                      lineCase{"WordEndsAtFirstBlank",
                               "STATUS now",
                               {R"({"type":"pair","nonce":"n1"})"
                                "\n",
                                statusBound},
                               "status",
                               "bound"}),
    [](const auto& info) { return info.param.name; });

// One read may bring more than one line; the rest must survive in the buffer for the next command.
TEST_F(BoardTest, TwoRepliesInOneReadAnswerTwoCommands) {
  script->chunk(R"({"type":"status","status":"first"})"
                "\n"
                R"({"type":"status","status":"second"})"
                "\n");
  auto first = board.command(context::background(), "STATUS");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->text("status"), "first");
  auto second = board.command(context::background(), "STATUS");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->text("status"), "second");
  // The second command finds its line in the buffer before it would read, so the port is read once
  // for both.
  EXPECT_EQ(script->reads(), 1);
}

// Replies carry no identifier, so a line that comes after its command has timed out answers the
// next command that accepts its type.
TEST_F(BoardTest, LateReplyIsJudgedByNextCommand) {
  result<json::value> first;
  // The script is empty here, so the clock moves by one read time-out at a time until the reply
  // deadline has passed.
  clk.advanceWhileBlocked(portReadTimeout,
                          [&] { first = board.command(context::background(), "STATUS"); });
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "device response timeout");
  script->chunk(R"({"type":"status","status":"late"})"
                "\n");
  auto second = board.command(context::background(), "STATUS");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->text("status"), "late");
  // The late line answers the second command, yet that command's own frame was still sent.
  EXPECT_EQ(script->writes().size(), 2u);
}

TEST_F(BoardTest, DeadlineEndsASilentWait) {
  result<json::value> reply;
  auto took = clk.advanceWhileBlocked(
      portReadTimeout, [&] { reply = board.command(context::background(), "STATUS"); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "device response timeout");
  // Compared with the unscaled constant, so the test counts on clock::scaled leaving the deadline
  // as it is.
  EXPECT_EQ(took, replyDeadline);
  // Each silent read uses up one read time-out, and no read starts once the deadline is reached.
  EXPECT_EQ(script->reads(), replyDeadline / portReadTimeout);
}

// The limit counts the command text without its line feed: 6142 bytes pass and make a frame of
// 6143, while a text of 6143 bytes is refused.
TEST_F(BoardTest, FrameLimit) {
  script->onWrite([](portScript& s, std::string_view) { s.chunk(statusBound); });
  // One X and 6141 times a give exactly 6142 bytes. The text has no blank, so all of it is the
  // command word, which matches no filtered one and accepts a reply of any type.
  const std::string longest = "X" + std::string(largestCommand - 1, 'a');
  auto sent = board.command(context::background(), longest);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(script->writes().size(), 1u);
  EXPECT_EQ(script->writes()[0], longest + "\n");

  auto refused = board.command(context::background(), longest + "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "command exceeds device frame limit");
  // Still the one earlier frame: the length is tested before anything reaches the port.
  EXPECT_EQ(script->writes().size(), 1u);
}

TEST_F(BoardTest, LineFeedInsideACommandIsRefusedBeforeWriting) {
  // The line feed stands in the middle, at the end, alone and before a JSON argument; even a
  // trailing one is refused, not taken as the frame's own end.
  for (const std::string text :
       {"PROFILE_SWITCH work\nUNBIND", "STATUS\n", "\n", "CONFIG_GET n\n{\"x\":1}"}) {
    SCOPED_TRACE(text);
    auto refused = board.command(context::background(), text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "command contains a line feed");
  }
  EXPECT_TRUE(script->writes().empty());
  // A refused command leaves the port's input alone too, so nothing meant for a later command is
  // lost.
  EXPECT_EQ(script->reads(), 0);
}

// Walks through the four states of an overfull buffer; each command depends on what the one before
// it left there.
TEST_F(BoardTest, OversizedLineFailsUntilALineFeedArrives) {
  // 16385 bytes, one more than the buffer may hold, so the size test trips only when the last byte
  // is in.
  script->chunk(std::string(largestBuffered + 1, 'z'));
  auto start = clock::now();
  auto first = board.command(context::background(), "STATUS");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "invalid device response size");
  EXPECT_EQ(clock::now(), start) << "an overflow fails without waiting";

  // Nothing more arrives: one silent read, and the buffer still overflows.
  result<json::value> again;
  // The size is tested after each read, even one that brings nothing, so this command fails after
  // a single time-out instead of waiting for the reply deadline.
  auto took = clk.advanceWhileBlocked(
      portReadTimeout, [&] { again = board.command(context::background(), "STATUS"); });
  EXPECT_EQ(took, portReadTimeout);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "invalid device response size");

  // The read that brings the line feed still overflows; the command after it drops the
  // oversized line and finds the reply behind it.
  script->chunk("\n" + statusBound);
  // The search for a line feed comes before the read, so it misses the one this read brings, and
  // the size test then ends the command.
  auto withLineFeed = board.command(context::background(), "STATUS");
  ASSERT_FALSE(withLineFeed);
  EXPECT_EQ(withLineFeed.error().text(), "invalid device response size");
  // Both lines are in the buffer by now: the run of z is no JSON and is passed over, and the
  // status line behind it answers.
  auto recovered = board.command(context::background(), "STATUS");
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(recovered->text("status"), "bound");
}

// The limit is inclusive: 16384 bytes are not over it, so the command keeps reading until its
// deadline and fails with the time-out instead of the size error.
TEST_F(BoardTest, LargestBufferWithoutLineFeedIsStillWaitedOn) {
  script->chunk(std::string(largestBuffered, 'z'));
  result<json::value> reply;
  clk.advanceWhileBlocked(portReadTimeout,
                          [&] { reply = board.command(context::background(), "STATUS"); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "device response timeout");
}

// Port errors come back word for word, without the "device: " prefix that marks an error the
// device itself reported.
TEST_F(BoardTest, PortErrorsPassUnchanged) {
  script->readError("read /dev/cu.usbmodem1: Input/output error");
  auto readFailed = board.command(context::background(), "STATUS");
  ASSERT_FALSE(readFailed);
  EXPECT_EQ(readFailed.error().text(), "read /dev/cu.usbmodem1: Input/output error");

  script->failWrites("write /dev/cu.usbmodem1: Broken pipe");
  auto writeFailed = board.command(context::background(), "STATUS");
  ASSERT_FALSE(writeFailed);
  EXPECT_EQ(writeFailed.error().text(), "write /dev/cu.usbmodem1: Broken pipe");
  // Only the first command read: a failed write returns before the reply loop starts.
  EXPECT_EQ(script->reads(), 1);
}

TEST_F(BoardTest, CloseClosesThePort) {
  board.close();
  EXPECT_TRUE(script->closed());
  // Any error will do here; its text is the port's own. The board's destructor closes the port
  // once more after this.
  EXPECT_FALSE(board.command(context::background(), "STATUS"));
}

// waitBound against a device whose STATUS replies follow a list; the last one repeats.
struct waitCase {
  std::string name;
  std::vector<std::string> replies;
  // The status text that ends the wait with success.
  std::string wanted;
  std::string error;  // empty for success
  // Also fixes the expected duration, since each poll but the last is followed by one full
  // interval.
  int polls;          // STATUS commands sent
  friend void PrintTo(const waitCase& c, std::ostream* os) { *os << c.name; }
};

class WaitBoundTest : public BoardTest, public ::testing::WithParamInterface<waitCase> {};

// Replies are ready as soon as a STATUS is written, so time passes only in the sleeps between
// polls.
TEST_P(WaitBoundTest, PollsStatus) {
  const waitCase& c = GetParam();
  // Shared with the hook, which is kept in the script and outlives this function's locals.
  auto next = std::make_shared<std::size_t>(0);
  script->onWrite([&c, next](portScript& s, std::string_view) {
    // The index stops at the last entry: with two replies, polls 1, 2 and 3 get entries 0, 1 and
    // 1.
    s.chunk(c.replies[std::min(*next, c.replies.size() - 1)] + "\n");
    ++*next;
  });
  result<> done;
  // The clock moves by exactly one poll interval at a time, which keeps the measured time a whole
  // number of intervals.
  auto took = clk.advanceWhileBlocked(
      statusPollInterval, [&] { done = waitBound(context::background(), board, c.wanted, 30s); });
  if (c.error.empty()) {
    EXPECT_TRUE(done) << done.error().text();
  } else {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
  }
  EXPECT_EQ(script->writes().size(), static_cast<std::size_t>(c.polls));
  // One poll interval between polls; a time-out comes exactly at the end of the last interval.
  EXPECT_EQ(took, c.error.ends_with("timed out") ? 30s : (c.polls - 1) * statusPollInterval);
  for (const std::string& w : script->writes()) EXPECT_EQ(w, "STATUS\n");
}

// The wanted status wins over a locked storage reported in the same reply, and storage_locked
// counts only as a JSON boolean: the text "true" lets the polling go on. An error reply ends the
// wait at once instead of being polled again.
INSTANTIATE_TEST_SUITE_P(
    Board, WaitBoundTest,
    ::testing::Values(
        waitCase{
            "BoundOnThirdPoll",
            {R"({"type":"status","status":"pending"})", R"({"type":"status","status":"pending"})",
             R"({"type":"status","status":"bound"})"},
            "bound",
            "",
            3},
        waitCase{"UnboundAtOnce", {R"({"type":"status","status":"unbound"})"}, "unbound", "", 1},
        waitCase{"StorageLocked",
                 {R"({"type":"status","status":"pending"})",
                  R"({"type":"status","status":"pending","storage_locked":true})"},
                 "bound",
                 "device storage locked",
                 2},
        waitCase{"StatusTestedBeforeStorage",
                 {R"({"type":"status","status":"bound","storage_locked":true})"},
                 "bound",
                 "",
                 1},
        waitCase{"StorageLockedMustBeBoolean",
                 {R"({"type":"status","status":"pending","storage_locked":"true"})",
                  R"({"type":"status","status":"bound"})"},
                 "bound",
                 "",
                 2},
        waitCase{"StatusErrorEndsTheWait",
                 {R"({"type":"error","error":"busy"})"},
                 "bound",
                 "device: busy",
                 1},
        waitCase{"NeverBound",
                 {R"({"type":"status","status":"pending"})"},
                 "bound",
                 "physical confirmation timed out",
                 60}),
    [](const auto& info) { return info.param.name; });

// A canceled context ends a command or a confirmation wait with the context's error, not with
// a device time-out: the runtime console cancels operations that the user abandoned.
TEST_F(BoardTest, CancellationEndsCommandsAndWaits) {
  // The hook below holds this context as well, so that it can cancel from inside a write.
  auto ctx = context::withCancel(context::background());
  script->onWrite([ctx](portScript& s, std::string_view) {
    s.chunk(R"({"type":"status","status":"pending"})"
            "\n");
    // The write has not returned yet, so command() sees the cancellation at the top of its loop,
    // before it reads the pending reply.
    if (s.writes().size() == 2) ctx->cancel();  // during the second poll
  });
  result<> waited;
  auto took = clk.advanceWhileBlocked(statusPollInterval,
                                      [&] { waited = waitBound(ctx, board, "bound", 30s); });
  // The first poll at 0 is followed by one 500 ms sleep; the second ends the wait without a
  // further sleep.
  EXPECT_EQ(took, statusPollInterval);
  ASSERT_FALSE(waited);
  // Checked by kind, which tells a cancellation from the time-out and device errors that carry
  // only text.
  EXPECT_EQ(waited.error().kind(), errorKind::canceled);
  EXPECT_EQ(script->writes().size(), 2u);
  // With the context already canceled, the frame is still written, but the command ends before its
  // first read.
  auto sent = board.command(ctx, "STATUS");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), errorKind::canceled);
}

}  // namespace
}  // namespace quorvex::device
