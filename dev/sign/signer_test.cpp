/*
 * Tests signing at three levels: signedEnvelope called directly, the signing program run as a
 * child process, and the committed sample files. Successful envelopes go through the same two
 * helpers: one recovers the payload bytes to compare them with their source, the other hands the
 * payload and signature texts to the runtime's verification, so signer and verifier are held
 * against each other. Tests share only constant paths; the files they write go into a tempHome of
 * their own.
 */
#include "dev/sign/signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "host/common/encoding.h"
#include "host/common/json.h"
#include "host/common/process.h"
#include "host/common/test_files.h"
#include "host/runtime/configuration.h"

namespace quorvex::sign {
namespace {

using files::testing::readText;
using files::testing::tempHome;
using files::testing::writeText;

// QUORVEX_SOURCE_DIR has to expand to a string literal, because the path is joined to it by
// literal concatenation.
const std::string developmentKey = QUORVEX_SOURCE_DIR "/dev/keys/development-trust.key";
const std::string samples = QUORVEX_SOURCE_DIR "/dev/samples/";

// Uses EXPECT because ASSERT needs a function returning void. After a failure it returns "", so a
// caller comparing with a non-empty source fails as well.
std::string payloadOf(const std::string& envelope) {
  auto parsed = json::parse(envelope);
  EXPECT_TRUE(parsed) << envelope;
  if (!parsed) return "";
  auto bytes = encoding::base64Decode(parsed->value.text("payload"));
  EXPECT_TRUE(bytes);
  return bytes.value_or("");
}

// Passes both members on still encoded, as verifyConfiguration takes them. Text that is not JSON
// and a refused signature both come back as the error.
result<runtime::configuration> verified(const std::string& envelope) {
  auto parsed = json::parse(envelope);
  if (!parsed) return std::unexpected(parsed.error());
  return runtime::verifyConfiguration(parsed->value.text("payload"),
                                      parsed->value.text("signature"));
}

TEST(signedEnvelope, CarriesTheExactBytesAndVerifiesWithTheDevelopmentKey) {
  const std::string payload = readText(samples + "codex.json");
  auto first = signedEnvelope(payload, readText(developmentKey));
  auto second = signedEnvelope(payload, readText(developmentKey));
  ASSERT_TRUE(first && second);
  auto parsed = json::parse(*first);
  ASSERT_TRUE(parsed && parsed->value.isObject());
  // An extra member would go unnoticed by the helpers, which look up only the names they know.
  EXPECT_EQ(parsed->value.asObject()->size(), 2u);
  EXPECT_EQ(payloadOf(*first), payload);
  EXPECT_NE(*first, *second);  // randomized signatures
  for (const auto& envelope : {*first, *second}) {
    auto c = verified(envelope);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(c) << c.error().text();
  }
}

TEST(signedEnvelope, RefusesKeysItCannotSignWith) {
  // An Ed25519 key is a readable PEM private key of the wrong type, so it gets past the parsing
  // and reaches the check for an EC key.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ed25519(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ed25519.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer and has no terminator, so the text is copied by its
  // length before BIO_free releases it.
  std::string edPem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  const std::pair<std::string, std::string> cases[] = {
      {"", "signing key: no PEM private key"},
      {readText(QUORVEX_SOURCE_DIR "/dev/keys/development-trust.pem"),
       "signing key: no PEM private key"},
      {edPem, "signing key: not an EC key"},
  };
  for (const auto& [pem, error] : cases) {
    SCOPED_TRACE(error);
    auto envelope = signedEnvelope("{}", pem);
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error().text(), error);
  }
}

TEST(signProgram, SignsAFileOrStandardInput) {
  tempHome home;
  const std::string payload = readText(samples + "demo.json");
  writeText(home.at("in.json"), payload);
  // This run names no key, so the program's default has to give a signature that verifies. The
  // next one names the key but no file, and its payload comes from standard input.
  auto toFile = process::run({QUORVEX_SIGN, "-o", home.at("out.quorvex"), home.at("in.json")});
  ASSERT_TRUE(toFile) << toFile.error().text();
  EXPECT_EQ(toFile->exitStatus, 0) << toFile->err;
  auto toStdout = process::run({QUORVEX_SIGN, "--key", developmentKey}, {.input = payload});
  ASSERT_TRUE(toStdout) << toStdout.error().text();
  EXPECT_EQ(toStdout->exitStatus, 0) << toStdout->err;
  for (const auto& envelope : {readText(home.at("out.quorvex")), toStdout->out}) {
    SCOPED_TRACE(envelope);
    // The program ends the envelope with a line feed, which json::parse must accept in both
    // helpers.
    EXPECT_TRUE(envelope.ends_with("}\n"));
    EXPECT_EQ(payloadOf(envelope), payload);
    auto c = verified(envelope);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_TRUE(c->Demo);
  }
}

TEST(signProgram, FailsWithAMessage) {
  tempHome home;
  // Bad arguments (an unknown option, -o without its value, two inputs) exit with 2 and the usage;
  // a file that cannot be read exits with 1 and its path.
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--bogus"}, 2, "usage: quorvex-sign"},
      {{"-o"}, 2, "usage: quorvex-sign"},
      {{"a.json", "b.json"}, 2, "usage: quorvex-sign"},
      {{home.at("missing.json")}, 1, "quorvex-sign: read " + home.at("missing.json")},
      {{"--key", home.at("missing.key"), "-"}, 1, "quorvex-sign: read " + home.at("missing.key")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{QUORVEX_SIGN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.back());
    // Standard input holds a payload in each case, so the last one fails for its missing key
    // alone.
    auto ran = process::run(argv, {.input = "{}"});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->exitStatus, c.status);
    EXPECT_TRUE(ran->err.starts_with(c.err)) << ran->err;
  }
}

// The committed samples are signed from their sources with the development key.
TEST(samples, VerifyAndMatchTheirSources) {
  struct {
    std::string name;
    std::string tools;
    bool demo;
  } cases[] = {
      {"codex", "Codex", false},
      {"claude-code", "Claude Code", false},
      {"two-routes", "Codex and Claude Code", false},
      {"demo", "Claude Code", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string envelope = readText(samples + c.name + ".quorvex");
    // Compares bytes, so even a whitespace edit to a .json source fails here until the sample is
    // signed again.
    EXPECT_EQ(payloadOf(envelope), readText(samples + c.name + ".json"));
    auto verifiedSample = verified(envelope);
    ASSERT_TRUE(verifiedSample) << verifiedSample.error().text();
    EXPECT_EQ(runtime::toolNames(*verifiedSample), c.tools);
    EXPECT_EQ(verifiedSample->Demo, c.demo);
    EXPECT_EQ(verifiedSample->Gateway, "http://127.0.0.1:18790");
  }
}

}  // namespace
}  // namespace quorvex::sign
