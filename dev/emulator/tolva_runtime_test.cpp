// Configuration import and removal, and runtime sessions, on the emulated device.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <thread>

#include "dev/emulator/emulator_test_fixtures.h"
#include "dev/emulator/tolva.h"
#include "host/common/test_clock.h"

namespace quorvex::emulator {
namespace {

using namespace std::chrono_literals;
using testing::configurationPayload;
using testing::deviceTest;
using testing::envelope;
using testing::parseJson;

// sha256sum of the payload below, computed outside the emulator.
constexpr std::string_view acmePayload =
    R"({"id":"acme-codex","kind":"configuration","name":"Acme Codex"})";
constexpr std::string_view acmeHash =
    "56d096ca67cf2a36a42f941953ade42d73987225e0a35186541d679924a7d261";

// True when signatureHex is a valid ECDSA P-256 signature of bytes under the PEM key.
bool verifies(const std::string& pem, std::string_view bytes, std::string_view signatureHex) {
  auto signature = encoding::hexDecode(signatureHex);
  if (!signature) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(
                ctx, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

class packages : public deviceTest {
 protected:
  json::array listed() {
    json::value reply = ok("PACKAGE_LIST");
    return reply.find("packages") ? *reply.find("packages")->asArray() : json::array{};
  }
  std::string removal(std::string_view hash, std::string_view id) {
    return "PACKAGE_REMOVE " + json::write(json::object{{"package_hash", std::string(hash)},
                                                        {"package_id", std::string(id)}});
  }
};

TEST_F(packages, ImportIsSavedOnBootWithThePayloadHash) {
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  EXPECT_EQ(status(), "awaiting_import_confirmation");
  EXPECT_TRUE(listed().empty());
  double generation = *ok("STATUS").num("package_generation");
  EXPECT_EQ(device.pressBoot(), confirmation::import);
  EXPECT_EQ(status(), "bound");
  json::array list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text("id"), "acme-codex");
  EXPECT_EQ(list[0].text("package_hash"), acmeHash);
  EXPECT_NE(ok("STATUS").num("package_generation"), generation);
}

TEST_F(packages, ImportLapsesWithoutBoot) {
  clock::manualScope clk;
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  clk.advance(importLapse - 1ms);
  EXPECT_EQ(device.waiting(), confirmation::import) << "lapsed early";
  clk.advance(1ms);
  EXPECT_EQ(device.waiting(), confirmation::none);
  EXPECT_EQ(status(), "bound");
  EXPECT_EQ(device.pressBoot(), confirmation::none);
  EXPECT_TRUE(listed().empty());
}

TEST_F(packages, SameIdReplacesAndANinthIsRefused) {
  std::vector<json::value> eight;
  for (int i = 0; i < 8; ++i) {
    eight.push_back(json::object{{"id", "c" + std::to_string(i)}, {"package_hash", "h"}});
  }
  device.setPackages(eight);
  EXPECT_EQ(failure("PACKAGE_IMPORT " + envelope(configurationPayload("ninth", "N"))),
            "device: configuration_limit");
  ok("PACKAGE_IMPORT " + envelope(configurationPayload("c3", "New")));
  device.pressBoot();
  json::array list = listed();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[3].text("name"), "New");
}

TEST_F(packages, RemovalWaitsForBootAndEndsOnSessionEnd) {
  ok("PACKAGE_IMPORT " + envelope(acmePayload));
  device.pressBoot();
  EXPECT_EQ(failure(removal("0000", "acme-codex")), "device: unknown_package");
  ok(removal(acmeHash, "acme-codex"));
  EXPECT_EQ(status(), "awaiting_remove_confirmation");
  ok("SESSION_END");
  EXPECT_EQ(status(), "bound");
  EXPECT_EQ(listed().size(), 1u);
  ok(removal(acmeHash, "acme-codex"));
  EXPECT_EQ(device.pressBoot(), confirmation::remove);
  EXPECT_TRUE(listed().empty());
}

TEST_F(packages, UsbDropWaitsForBootAndReportsItsState) {
  ASSERT_TRUE(device.usbDrop(parseJson(envelope(acmePayload))));
  json::value reply = ok("STATUS");
  EXPECT_EQ(reply.text("status"), "awaiting_import_confirmation");
  EXPECT_EQ(reply.text("usb_import_state"), "awaiting_confirmation");
  EXPECT_EQ(reply.text("usb_import_name"), "Acme Codex");
  device.pressBoot();
  EXPECT_EQ(ok("STATUS").text("usb_import_state"), "saved");
  ASSERT_TRUE(device.usbDrop(parseJson(envelope(acmePayload))));
  EXPECT_EQ(ok("STATUS").text("usb_import_state"), "already_saved");
}

class sessions : public deviceTest {
 protected:
  sessions() {
    device.setPackages(
        {json::object{{"id", "acme-codex"}, {"package_hash", std::string(acmeHash)}}});
  }
  // Starts a session and gives the attested object.
  json::value start() {
    json::value reply = ok(R"(SESSION_START {"host_id":"host-1","package_id":"acme-codex"})");
    EXPECT_EQ(reply.text("type"), "session");
    auto payload = encoding::base64Decode(reply.text("payload"));
    EXPECT_TRUE(payload);
    EXPECT_TRUE(verifies(ok("DEVICE_KEY").text("public_key"), payload.value_or(""),
                         reply.text("signature")));
    return parseJson(payload.value_or("null"));
  }
};

TEST_F(sessions, GrantBootProveAndEnd) {
  json::value attested = start();
  std::string nonce = attested.text("nonce");
  EXPECT_FALSE(nonce.empty());
  EXPECT_EQ(attested.text("host_id"), "host-1");
  EXPECT_EQ(attested.text("package_id"), "acme-codex");
  EXPECT_EQ(ok("STATUS").text("runtime_package"), "acme-codex");

  EXPECT_EQ(failure(R"(SESSION_URL {"nonce":"x","url":"u"})"), "device: invalid_nonce");
  ok(R"(SESSION_URL {"nonce":")" + nonce + R"(","url":"https://quorvex.app/a/S1"})");
  ok(R"(SESSION_GRANT {"code":"S1","token":"t"})");
  ok(R"(SESSION_GRANT {"code":"S1","token":"t"})");  // the host repeats it while it waits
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
  EXPECT_TRUE(verifies(ok("DEVICE_KEY").text("public_key"), R"({"challenge":"abc","n":2})",
                       proof.text("signature")));

  ok("SESSION_END");
  reply = ok("STATUS");
  EXPECT_FALSE(reply.flag("runtime_active"));
  EXPECT_EQ(reply.text("runtime_session"), "");
  EXPECT_EQ(failure(R"(SESSION_PROVE {"c":1})"), "device: session_inactive");
}

struct codeCase {
  std::string url;
  std::string grant;
  std::string code;
};

class sessionCodes : public sessions, public ::testing::WithParamInterface<codeCase> {};

TEST_P(sessionCodes, ComeFromTheGrantOrTheAddress) {
  std::string nonce = start().text("nonce");
  ok("SESSION_URL " + json::write(json::object{{"nonce", nonce}, {"url", GetParam().url}}));
  ok("SESSION_GRANT " + GetParam().grant);
  device.pressBoot();
  EXPECT_EQ(ok("STATUS").text("runtime_session"), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Grants, sessionCodes,
    ::testing::Values(codeCase{"https://quorvex.app/a/URL1", R"({"code":"G1"})", "G1"},
                      codeCase{"https://quorvex.app/a/URL1", R"({"token":"t"})", "URL1"},
                      codeCase{"https://quorvex.app/a/URL2/?x=1#f", R"("opaque")", "URL2"}));

}  // namespace
}  // namespace quorvex::emulator
