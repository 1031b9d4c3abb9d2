/*
 * Pins the exact text of the command lines, the size limit for a command, and the lenient reading
 * of a STATUS reply. The text cases are a table of built and wanted strings compared by one
 * parameterized test. The size test drives a real Board over a scripted port, which records what
 * was written, while the STATUS test feeds parsed JSON straight to readStatus.
 */
#include "host/device/commands.h"

#include <gtest/gtest.h>

#include "host/device/board.h"
#include "host/device/device_test_fixtures.h"

namespace quorvex::device {
namespace {

// A parse failure is recorded without stopping the caller, which goes on with a default value; the
// comparison that follows may then fail as well.
json::value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error().text();
  return v ? v->value : json::value();
}

// One row of the table: built holds the finished command text, so the test body only has to
// compare. PrintTo makes GoogleTest show the name in its messages instead of a dump of the
// struct's bytes.
struct commandCase {
  std::string name;
  std::string built;
  std::string want;
  friend void PrintTo(const commandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTextTest : public ::testing::TestWithParam<commandCase> {};

TEST_P(CommandTextTest, IsWrittenExactly) { EXPECT_EQ(GetParam().built, GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTextTest,
    ::testing::Values(
        commandCase{"ProfileSwitch", cmd::profileSwitch("route-1"), "PROFILE_SWITCH route-1"},
        commandCase{"ConfigGetWithNonce", cmd::configGetWith("n0nce"), "CONFIG_GET n0nce"},
        commandCase{"PackageRemove", cmd::packageRemove("h", "i"),
                    R"(PACKAGE_REMOVE {"package_hash":"h","package_id":"i"})"},
        commandCase{
            "PairUrlEscapesAmpersand", cmd::pairUrl("n1", "https://q.test/p/AB?x=1&y=<2>"),
            R"(PAIR_URL {"nonce":"n1","url":"https://q.test/p/AB?x=1\u0026y=\u003c2\u003e"})"},
        commandCase{"ConfigPushSortsKeys",
                    cmd::configPush(parsed(R"({"b":1,"a":{"d":[true,null],"c":"x"}})")),
                    R"(CONFIG_PUSH {"a":{"c":"x","d":[true,null]},"b":1})"},
        commandCase{"SessionGrantEscapesAmpersand", cmd::sessionGrant(parsed(R"({"token":"a&b"})")),
                    R"(SESSION_GRANT {"token":"a\u0026b"})"},
        commandCase{"SessionProvePassesNumbersShortest",
                    cmd::sessionProve(parsed(R"({"n":1.0,"e":1.5e3,"c":"ch"})")),
                    R"(SESSION_PROVE {"c":"ch","e":1500,"n":1})"},
        commandCase{"PackageImport", cmd::packageImport("cGF5", "c2ln"),
                    R"(PACKAGE_IMPORT {"payload":"cGF5","signature":"c2ln"})"},
        commandCase{"SessionStart", cmd::sessionStart("host-1", "pkg-1"),
                    R"(SESSION_START {"host_id":"host-1","package_id":"pkg-1"})"},
        commandCase{"SessionUrl", cmd::sessionUrl("n2", "https://q.test/a/1"),
                    R"(SESSION_URL {"nonce":"n2","url":"https://q.test/a/1"})"},
        commandCase{"HostNoticeCleared", cmd::hostNotice("", false),
                    R"(HOST_NOTICE {"code":"","retrying":false})"},
        commandCase{"HostNoticeRetrying", cmd::hostNotice("dns_failure", true),
                    R"(HOST_NOTICE {"code":"dns_failure","retrying":true})"}),
    [](const auto& info) { return info.param.name; });

// The payload is sized from the text around it, so that the frame is exactly full, then over.
TEST(Commands, OversizedImportNeverReachesTheDevice) {
  // The script has to be owned by a shared_ptr, because port() calls shared_from_this.
  auto script = std::make_shared<testing::portScript>();
  // Answers every write with a complete line, so that the command that fits gets its reply without
  // waiting for the read time-out.
  script->onWrite([](testing::portScript& s, std::string_view) { s.chunk("{\"ok\":true}\n"); });
  Board board(script->port());
  // The length of everything but the payload: word, space, keys, quotes and signature. The letter
  // p needs no escaping, so each one added makes the command exactly one byte longer.
  const std::size_t around = cmd::packageImport("", "s").size();
  const std::string fits = cmd::packageImport(std::string(largestCommand - around, 'p'), "s");
  // Checks the sizing itself first; otherwise the two cases below might not lie on either side of
  // the limit.
  ASSERT_EQ(fits.size(), largestCommand);
  EXPECT_TRUE(board.command(context::background(), fits));

  auto refused =
      board.command(context::background(),
                    cmd::packageImport(std::string(largestCommand - around + 1, 'p'), "s"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "command exceeds device frame limit");
  // The one recorded write is the command that fit, so the refused one put no bytes on the port,
  // not even a part.
  EXPECT_EQ(script->writes().size(), 1u);
}

TEST(Commands, StatusReadLoosely) {
  deviceStatus full = readStatus(parsed(
      R"({"type":"status","status":"bound","storage_locked":true,"device_id":"d1","nonce":"n",)"
      R"("runtime_protocol":1,"package_remove":true,"usb_drop":true,"host_notice":true,)"
      R"("package_generation":7,"connection_id":"c1","runtime_auto":true,)"
      R"("preferred_package":"p1","runtime_package":"p2","runtime_active":true,)"
      R"("runtime_session":"s1","usb_import_state":"saved","usb_import_id":"u1",)"
      R"("usb_import_name":"Team"})"));
  EXPECT_EQ(full.status, "bound");
  EXPECT_TRUE(full.storage_locked);
  EXPECT_EQ(full.device_id, "d1");
  EXPECT_EQ(full.nonce, "n");
  // Comparing the optional with a plain number checks two things at once, since an empty optional
  // never equals 1.0.
  EXPECT_EQ(full.runtime_protocol, 1.0);
  EXPECT_TRUE(full.package_remove && full.usb_drop && full.host_notice);
  EXPECT_EQ(full.package_generation, 7.0);
  EXPECT_EQ(full.connection_id, "c1");
  EXPECT_TRUE(full.runtime_auto && full.runtime_active);
  EXPECT_EQ(full.preferred_package, "p1");
  EXPECT_EQ(full.runtime_package, "p2");
  EXPECT_EQ(full.runtime_session, "s1");
  EXPECT_EQ(full.usb_import_state, "saved");
  EXPECT_EQ(full.usb_import_id, "u1");
  EXPECT_EQ(full.usb_import_name, "Team");

  // Wrong types read as empty, false or no number.
  deviceStatus odd = readStatus(
      parsed(R"({"status":1,"storage_locked":"true","runtime_protocol":"1","runtime_active":1})"));
  EXPECT_EQ(odd.status, "");
  EXPECT_FALSE(odd.storage_locked);
  // The text "1" is not converted to a number, just as the text "true" above and the number 1
  // below do not count as true.
  EXPECT_FALSE(odd.runtime_protocol.has_value());
  EXPECT_FALSE(odd.runtime_active);
  // This field is missing from the reply altogether, where the ones above are present with a wrong
  // type.
  EXPECT_FALSE(odd.package_generation.has_value());
}

}  // namespace
}  // namespace quorvex::device
