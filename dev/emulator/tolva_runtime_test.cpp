// Configuration import and removal, and runtime sessions, on the emulated device.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <thread>

#include "dev/emulator/device_key.h"
#include "dev/emulator/emulator_test_fixtures.h"
#include "dev/emulator/tolva.h"
#include "host/common/test_clock.h"
#include "host/common/test_files.h"
#include "host/runtime/configuration.h"

namespace quorvex::emulator {
namespace {

using namespace std::chrono_literals;
using testing::configurationPayload;
using testing::deviceTest;
using testing::envelope;
using testing::parseJson;

// sha256sum of the payload below, computed outside the emulator.
constexpr std::string_view acmePayload =
    R"({"kind":"configuration","schema":1,"id":"acme-codex","revision":1,"name":"Acme Codex",)"
    R"("target_cli":"codex","model":"gpt-5-codex","gateway":"http://127.0.0.1:18790"})";
constexpr std::string_view acmeHash =
    "a6850004db9430cd8c8687bb2ba81a2a2b2e648bc4f43239155ab1668a1b6852";

// True when signatureHex is a valid ECDSA P-256 signature of bytes under the PEM key.
bool verifies(const std::string& pem, std::string_view bytes, std::string_view signatureHex) {
  auto signature = encoding::hexDecode(signatureHex);
  // Nothing from OpenSSL has been allocated yet, so this early return leaks nothing.
  if (!signature) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  // The key has been read out by now, so the memory BIO, which only points into pem, can go.
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A key that did not parse stops the chain before it is used. EVP_DigestVerify hashes the
  // message itself, so bytes is the text and not its digest, and only a result of 1 means valid;
  // an error may be negative.
  bool ok = key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(
                ctx, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  // Reached on failure too: both free functions accept null.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

class packages : public deviceTest {
 protected:
  // Gives a copy of the stored list, so a test can keep it while the device changes.
  json::array listed() {
    json::value reply = ok("PACKAGE_LIST");
    return reply.find("packages") ? *reply.find("packages")->asArray() : json::array{};
  }
  // The hash comes first and the id second; both are string views, so swapping them would still
  // compile.
  std::string removal(std::string_view hash, std::string_view id) {
    return "PACKAGE_REMOVE " + json::write(json::object{{"package_hash", std::string(hash)},
                                                        {"package_id", std::string(id)}});
  }
};

TEST_F(packages, ImportIsSavedOnBootWithThePayloadHash) {
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  EXPECT_EQ(status(), "awaiting_import_confirmation");
  EXPECT_TRUE(listed().empty());
  // Read while the import still waits, so the change seen at the end comes from saving and not
  // from asking.
  double generation = *ok("STATUS").num("package_generation");
  EXPECT_EQ(device.pressBoot(), confirmation::import);
  EXPECT_EQ(status(), "bound");
  json::array list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text("id"), "acme-codex");
  // The hash is that of the payload text alone, not of the envelope around it.
  EXPECT_EQ(list[0].text("package_hash"), acmeHash);
  EXPECT_NE(ok("STATUS").num("package_generation"), generation);
}

TEST_F(packages, ImportLapsesWithoutBoot) {
  // The manual clock has to be in place before the import, whose deadline is taken from the clock
  // at that moment.
  clock::manualScope clk;
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  // At 59.999 s the import still waits; one more millisecond reaches the deadline of 60 s, and at
  // exactly that point it is over.
  clk.advance(importLapse - 1ms);
  EXPECT_EQ(device.waiting(), confirmation::import) << "lapsed early";
  clk.advance(1ms);
  EXPECT_EQ(device.waiting(), confirmation::none);
  EXPECT_EQ(status(), "bound");
  // A press after the lapse finds nothing to confirm and must not save the configuration late.
  EXPECT_EQ(device.pressBoot(), confirmation::none);
  EXPECT_TRUE(listed().empty());
}

TEST_F(packages, SameIdReplacesAndANinthIsRefused) {
  std::vector<json::value> eight;
  for (int i = 0; i < 8; ++i) {
    // setPackages does no verification, so an id and a dummy hash are enough to fill the eight
    // slots c0 to c7.
    eight.push_back(json::object{{"id", "c" + std::to_string(i)}, {"package_hash", "h"}});
  }
  device.setPackages(eight);
  EXPECT_EQ(failure("PACKAGE_IMPORT " + envelope(configurationPayload("ninth", "N"))),
            "device: configuration_limit");
  // The store is full, yet this import is accepted because c3 is already there. The new one takes
  // index 3, so the order of the others does not shift.
  ok("PACKAGE_IMPORT " + envelope(configurationPayload("c3", "New")));
  device.pressBoot();
  json::array list = listed();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[3].text("name"), "New");
}

TEST_F(packages, RemovalWaitsForBootAndEndsOnSessionEnd) {
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  device.pressBoot();
  // The id is right and the hash is not: the device refuses instead of removing by id alone.
  EXPECT_EQ(failure(removal("0000", "acme-codex")), "device: unknown_package");
  ok(removal(acmeHash, "acme-codex"));
  EXPECT_EQ(status(), "awaiting_remove_confirmation");
  // Ending the session gives up the waiting removal, and the configuration stays stored. The
  // second request below shows that it can still be removed.
  ok("SESSION_END");
  EXPECT_EQ(status(), "bound");
  EXPECT_EQ(listed().size(), 1u);
  ok(removal(acmeHash, "acme-codex"));
  EXPECT_EQ(device.pressBoot(), confirmation::remove);
  EXPECT_TRUE(listed().empty());
}

TEST_F(packages, StoredAsTheVerifiedRecord) {
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  device.pressBoot();
  // The list goes through the host's own decoder and is compared with what the host's verifier
  // makes of the same envelope, so device and host must agree on the whole record.
  auto stored = runtime::decodeDeviceConfigurations(json::value(listed()));
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_EQ(stored->size(), 1u);
  auto verified = runtime::verifyConfiguration(
      encoding::base64Encode(acmePayload), parseJson(envelope(acmePayload)).text("signature"),
      testing::testSigner().publicPem(), build::gateways());
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(stored->front(), *verified);
  EXPECT_EQ(stored->front().Hash, acmeHash);
}

// The envelope text padded with white space (still one JSON object) to exactly size bytes.
std::string paddedTo(std::string text, std::size_t size) {
  // The size must not be below the text's length, since the unsigned subtraction would wrap round
  // to a huge count.
  text.append(size - text.size(), ' ');
  return text;
}

TEST_F(packages, ImportsAreVerified) {
  // A well-formed key that the device was not told to trust, for the case of a correct signature
  // by the wrong signer.
  auto other = deviceKey::generate();
  ASSERT_TRUE(other);
  std::string good = envelope(acmePayload);
  json::value tampered = parseJson(good);
  std::string signature = tampered.text("signature");
  // Only the last hex digit changes, so the signature keeps its length and still decodes; the
  // refusal has to come from checking it.
  signature[signature.size() - 1] = signature.back() == '0' ? '1' : '0';
  tampered.set("signature", signature);
  // The host's board sends nothing longer than device::largestCommand; the device's own limits
  // are for the files it reads, so the model is asked directly.
  const std::pair<std::string, std::string> cases[] = {
      {good, ""},
      {paddedTo(good, envelopeLimit), ""},
      {paddedTo(good, envelopeLimit + 1), "configuration_too_large"},
      {std::string(envelopeLimit + 1, 'x'), "configuration_too_large"},
      {envelope(acmePayload, **other), "invalid_configuration"},
      {json::write(tampered), "invalid_configuration"},
      {envelope(R"({"kind":"configuration","schema":2})"), "invalid_configuration"},
      {envelope(configurationPayload("acme", "Acme", "gemini")), "invalid_configuration"},
      {R"({"payload":"e30=","signature":""})", "invalid_configuration"},
      {"{}", "invalid_configuration"},
      {"[]", "invalid_argument"},
  };
  for (const auto& [argument, error] : cases) {
    // The padded cases look alike in their first 80 characters, so the length is printed too.
    SCOPED_TRACE(argument.substr(0, 80) + " (" + std::to_string(argument.size()) + " bytes)");
    json::value reply = device.reply("PACKAGE_IMPORT " + argument);
    if (error.empty()) {
      EXPECT_EQ(reply.text("type"), "ok") << json::write(reply);
      EXPECT_EQ(device.waiting(), confirmation::import);
      // Clears the waiting import, so that a later refused case can expect nothing to be waiting.
      device.reply("CANCEL");
    } else {
      EXPECT_EQ(reply.text("error"), error);
      EXPECT_EQ(device.waiting(), confirmation::none);
    }
  }
}

// A device with the default settings trusts the development key that signed the samples.
TEST(defaultTrust, IsTheDevelopmentKey) {
  tolva device;
  std::string sample = files::testing::readText(QUORVEX_SOURCE_DIR "/dev/samples/codex.quorvex");
  ASSERT_FALSE(sample.empty());
  EXPECT_EQ(device.usbDrop(sample, "codex.quorvex"), "awaiting_confirmation");
  // This envelope carries the test signer's signature, which a device with default settings does
  // not accept. Its arrival also gives up the sample that was waiting for BOOT.
  EXPECT_EQ(device.usbDrop(envelope(acmePayload), "acme.quorvex"), "invalid_configuration");
}

// One way for a USB import to end, and what STATUS and the store must show afterwards.
struct usbCase {
  std::string name;
  // Brings the USB import to its end; the device holds acme-codex before.
  std::function<void(tolva&)> run;
  // The expected usb_import_state, in the device's own spelling.
  std::string state;
  std::size_t stored;  // configurations stored after
};

class usbImports : public packages, public ::testing::WithParamInterface<usbCase> {
 protected:
  // Runs anew for each case, so each one starts with acme-codex saved and a finished USB import on
  // record.
  usbImports() {
    ok("PACKAGE_IMPORT " + envelope(acmePayload));
    device.pressBoot();
    // An import before, so that a fresh identifier shows.
    EXPECT_EQ(device.usbDrop(envelope(acmePayload), "first.quorvex"), "already_saved");
  }
};

TEST_P(usbImports, EndInTheirState) {
  const usbCase& c = GetParam();
  // The status is taken on both sides of the run, so the test can tell which fields the new file
  // changed.
  json::value before = ok("STATUS");
  c.run(device);
  json::value after = ok("STATUS");
  EXPECT_EQ(after.text("usb_import_state"), c.state);
  EXPECT_EQ(after.text("usb_import_name"), "drop.quorvex");
  EXPECT_EQ(before.text("usb_import_name"), "first.quorvex");
  // The id is that of the configuration in the file, or a fresh one for a file with none.
  EXPECT_EQ(before.text("usb_import_id"), "acme-codex");
  EXPECT_FALSE(after.text("usb_import_id").empty());
  // Dropping acme-codex again reports the same id, so a different one is not demanded for this
  // state.
  if (c.state != "already_saved") {
    EXPECT_NE(after.text("usb_import_id"), before.text("usb_import_id"));
  }
  EXPECT_EQ(device.waiting(), confirmation::none);
  EXPECT_EQ(listed().size(), c.stored);
  // The generation should move when the stored set changes. In NinthConfiguration the drop itself
  // is refused, but the seven imports before it take the count from 1 to 8, so a change is
  // expected there as well.
  bool changed = c.stored != 1 || c.state == "saved";
  EXPECT_EQ(after.num("package_generation") != before.num("package_generation"), changed);
}

// Its id differs from acme-codex, so dropping it waits for BOOT instead of ending as already
// saved.
std::string other() { return envelope(configurationPayload("other", "Other")); }

// A file that waits for BOOT, then the given end.
std::function<void(tolva&)> waitThen(std::function<void(tolva&)> end) {
  // The end is captured by value because the returned function runs long after this call has
  // returned.
  return [end](tolva& d) {
    EXPECT_EQ(d.usbDrop(other(), "drop.quorvex"), "awaiting_confirmation");
    EXPECT_EQ(d.waiting(), confirmation::import);
    end(d);
  };
}

std::function<void(tolva&)> dropOnly(std::string file) {
  // For files that the device settles at once; the state it returns is left to the test to read
  // from STATUS.
  return [file](tolva& d) { d.usbDrop(file, "drop.quorvex"); };
}

std::function<void(tolva&)> resultOf(std::string state) {
  // Ends the waiting import through the test control, which reaches states such as storage_failed
  // that no file or command here brings about.
  return waitThen([state](tolva& d) { EXPECT_TRUE(d.usbResult(state)); });
}

// The list is built before any test runs, so work that needs a device is wrapped in functions that
// each test calls with its own.
std::vector<usbCase> usbCases() {
  std::vector<usbCase> cases{
      {"SavedOnBoot", waitThen([](tolva& d) { d.pressBoot(); }), "saved", 2},
      {"CancelledByCancel", waitThen([](tolva& d) { d.reply("CANCEL"); }), "cancelled", 1},
      {"CancelledBySessionEnd", waitThen([](tolva& d) { d.reply("SESSION_END"); }), "cancelled", 1},
      {"AlreadySaved", dropOnly(envelope(acmePayload)), "already_saved", 1},
      {"SignedByAnotherKey",
       [](tolva& d) {
         // The key is made inside the case, so a failure to generate it is reported by the test
         // that needs it.
         auto stranger = deviceKey::generate();
         ASSERT_TRUE(stranger);
         d.usbDrop(envelope(configurationPayload("other", "Other"), **stranger), "drop.quorvex");
       },
       "invalid_configuration", 1},
      {"NotJson", dropOnly("hello"), "invalid_configuration", 1},
      {"TooLarge", dropOnly(paddedTo(other(), envelopeLimit + 1)), "configuration_too_large", 1},
      {"NinthConfiguration",
       [](tolva& d) {
         // Seven imports, c0 to c6, join acme-codex to make eight, which is packageLimit; the file
         // dropped next has an unknown id and finds no slot.
         for (int i = 0; i < 7; ++i) {
           std::string id = "c" + std::to_string(i);
           d.reply("PACKAGE_IMPORT " + envelope(configurationPayload(id, id)));
           d.pressBoot();
         }
         d.usbDrop(other(), "drop.quorvex");
       },
       "configuration_limit", 8},
  };
  // Each final state is also set by hand, to show that the control reports it as given and that
  // "saved" alone adds a configuration.
  for (std::string state : {"saved", "expired", "cancelled", "file_changed", "already_saved",
                            "storage_failed", "storage_locked", "configuration_limit",
                            "invalid_configuration", "configuration_too_large"}) {
    // GoogleTest allows only letters, digits and underscores in a parameter name and wants each to
    // be unique; the prefix keeps these apart from the cases above.
    std::string name = "Control_" + state;
    cases.push_back({name, resultOf(state), state, state == "saved" ? 2u : 1u});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(States, usbImports, ::testing::ValuesIn(usbCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(packages, UsbImportLapses) {
  clock::manualScope clk;
  EXPECT_EQ(device.usbDrop(envelope(acmePayload), "late.quorvex"), "awaiting_confirmation");
  clk.advance(importLapse - 1ms);
  EXPECT_EQ(ok("STATUS").text("usb_import_state"), "awaiting_confirmation");
  clk.advance(1ms);
  // No press or timer is needed: asking for STATUS at the deadline is enough to show the import as
  // expired.
  EXPECT_EQ(ok("STATUS").text("usb_import_state"), "expired");
  EXPECT_TRUE(listed().empty());
}

TEST_F(packages, UsbResultNeedsAWaitingUsbImportAndAFinalState) {
  EXPECT_EQ(device.usbResult("saved").error().text(), "no usb import waiting");
  ok("PACKAGE_IMPORT " + envelope(acmePayload));  // from the host, not the disk
  // The device has an import waiting, but it came by command, so the USB control must refuse to
  // end it.
  EXPECT_EQ(device.usbResult("saved").error().text(), "no usb import waiting");
  // Replaces the import from the host, as there is one slot for both kinds.
  device.usbDrop(envelope(acmePayload), "a.quorvex");
  EXPECT_EQ(device.usbResult("awaiting_confirmation").error().text(),
            "unknown usb import state awaiting_confirmation");
  // The refused state must leave the import as it was, still waiting for BOOT.
  EXPECT_EQ(device.waiting(), confirmation::import);
}

class sessions : public deviceTest {
 protected:
  sessions() {
    // A session needs just the id and the hash of a stored configuration, so the full record is
    // left out.
    device.setPackages(
        {json::object{{"id", "acme-codex"}, {"package_hash", std::string(acmeHash)}}});
  }
  // Starts a session and gives the attested object.
  json::value start() {
    json::value reply = ok(R"(SESSION_START {"host_id":"host-1","package_id":"acme-codex"})");
    EXPECT_EQ(reply.text("type"), "session");
    auto payload = encoding::base64Decode(reply.text("payload"));
    EXPECT_TRUE(payload);
    // The signature is checked over the decoded payload bytes, against the key that DEVICE_KEY
    // reports and not the one in the reply itself.
    EXPECT_TRUE(verifies(ok("DEVICE_KEY").text("public_key"), payload.value_or(""),
                         reply.text("signature")));
    // A payload that failed to decode has been reported above; the text null keeps the parser
    // supplied with valid JSON.
    return parseJson(payload.value_or("null"));
  }
};

TEST_F(sessions, GrantBootProveAndEnd) {
  json::value attested = start();
  std::string nonce = attested.text("nonce");
  EXPECT_FALSE(nonce.empty());
  EXPECT_EQ(attested.text("host_id"), "host-1");
  EXPECT_EQ(attested.text("package_id"), "acme-codex");
  // The configuration shows in STATUS as soon as the session starts, before any grant or press.
  EXPECT_EQ(ok("STATUS").text("runtime_package"), "acme-codex");

  // A wrong nonce is refused without ending the session, so the right one works on the next line.
  EXPECT_EQ(failure(R"(SESSION_URL {"nonce":"x","url":"u"})"), "device: invalid_nonce");
  ok(R"(SESSION_URL {"nonce":")" + nonce + R"(","url":"https://quorvex.app/a/S1"})");
  ok(R"(SESSION_GRANT {"code":"S1","token":"t"})");
  ok(R"(SESSION_GRANT {"code":"S1","token":"t"})");  // the host repeats it while it waits
  // Granted is not active: until BOOT is pressed, the device also refuses to sign challenges.
  EXPECT_FALSE(ok("STATUS").flag("runtime_active"));
  EXPECT_EQ(failure(R"(SESSION_PROVE {"c":1})"), "device: session_inactive");
  EXPECT_EQ(device.pressBoot(), confirmation::session);

  json::value reply = ok("STATUS");
  EXPECT_TRUE(reply.flag("runtime_active"));
  EXPECT_EQ(reply.text("runtime_session"), "S1");
  json::value proof = ok(R"(SESSION_PROVE {"challenge":"abc","n":2})");
  EXPECT_EQ(proof.text("type"), "proof");
  EXPECT_EQ(proof.text("session"), "S1");
  EXPECT_EQ(*proof.find("challenge"), parseJson(R"({"challenge":"abc","n":2})"));
  // The challenge above is already in the form the device writes, without spaces, so the signed
  // bytes equal this text.
  EXPECT_TRUE(verifies(ok("DEVICE_KEY").text("public_key"), R"({"challenge":"abc","n":2})",
                       proof.text("signature")));

  ok("SESSION_END");
  reply = ok("STATUS");
  EXPECT_FALSE(reply.flag("runtime_active"));
  EXPECT_EQ(reply.text("runtime_session"), "");
  // The proof that worked a moment ago is refused again once the session has ended.
  EXPECT_EQ(failure(R"(SESSION_PROVE {"c":1})"), "device: session_inactive");
}

struct codeCase {
  std::string url;
  std::string grant;
  std::string code;
};

// Builds on sessions for the stored configuration and for start, which gives the nonce that
// SESSION_URL needs.
class sessionCodes : public sessions, public ::testing::WithParamInterface<codeCase> {};

TEST_P(sessionCodes, ComeFromTheGrantOrTheAddress) {
  std::string nonce = start().text("nonce");
  // The address is sent before the grant because the device takes the code from it when the grant
  // has none.
  ok("SESSION_URL " + json::write(json::object{{"nonce", nonce}, {"url", GetParam().url}}));
  ok("SESSION_GRANT " + GetParam().grant);
  device.pressBoot();
  // The code is read after BOOT, from the active session.
  EXPECT_EQ(ok("STATUS").text("runtime_session"), GetParam().code);
}

// The first grant's own code wins over the address; the second is an object without a code. The
// third is a bare string, and its address ends in a slash, a query and a fragment, which must all
// be cut away to leave URL2.
INSTANTIATE_TEST_SUITE_P(
    Grants, sessionCodes,
    ::testing::Values(codeCase{"https://quorvex.app/a/URL1", R"({"code":"G1"})", "G1"},
                      codeCase{"https://quorvex.app/a/URL1", R"({"token":"t"})", "URL1"},
                      codeCase{"https://quorvex.app/a/URL2/?x=1#f", R"("opaque")", "URL2"}));

}  // namespace
}  // namespace quorvex::emulator
