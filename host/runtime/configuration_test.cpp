/*
 * Exercises signed configurations from the raw payload to the installed commands. The helpers
 * build a valid JSON record, change one member, and sign the resulting bytes with a P-256 key made
 * for the test, so that a refusal can be tied to one cause. Verification is checked twice: record
 * rules behind a good signature, then the order in which key, payload, signature and record are
 * refused. The remaining tests cover the JSON forms, the device's list, route selection, command
 * lookup in a temporary directory, and the key and gateways of the development build.
 */
#include "host/runtime/configuration.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "host/common/build_settings.h"
#include "host/common/encoding.h"
#include "host/common/test_files.h"

namespace quorvex::runtime {
namespace {

namespace fs = std::filesystem;
using files::testing::readText;
using files::testing::tempHome;
using files::testing::writeText;

// Passed to verification in place of the build's gateways. An accepted gateway must equal one of
// these texts exactly: a trailing slash or a host in capitals is refused.
constexpr std::array<std::string_view, 2> testGateways{"https://one.example",
                                                       "https://two.example/gw"};

// OpenSSL objects must be released by their own free function, so the default deleter would not
// do.
struct freePkey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey = std::unique_ptr<EVP_PKEY, freePkey>;

// Each call generates a new key, so two calls give a matching kind of key whose signatures do not
// verify against each other.
pkey ecKey() { return pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

std::string publicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  // data points into the buffer that the BIO owns, without a terminating zero. The text is
  // therefore copied by length, and before BIO_free.
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

pkey privateKeyFile(const std::string& path) {
  std::string pem = readText(path);
  // The BIO reads pem in place and does not copy it, so pem has to live until BIO_free. Text that
  // holds no readable private key gives an empty pkey, which the caller must check.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// DER ECDSA signature over the SHA-256 digest of bytes.
std::string sign(EVP_PKEY* key, std::string_view bytes) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t size = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  // Without an output buffer the call only reports the largest possible size. A DER ECDSA
  // signature varies in length because its two integers do, for P-256 up to 72 bytes.
  EVP_DigestSign(ctx, nullptr, &size, nullptr, 0);
  std::string signature(size, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The second call has set size to the bytes really written; without the cut, unused zero bytes
  // would stay at the end of the signature.
  signature.resize(size);
  EVP_MD_CTX_free(ctx);
  return signature;
}

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, 32> d{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &size, EVP_sha256(), nullptr);
  return encoding::hexEncode(std::string_view(reinterpret_cast<char*>(d.data()), size));
}

json::value route(std::string_view target, std::string_view model) {
  return json::value::record({{"target_cli", std::string(target)}, {"model", std::string(model)}});
}

// The baseline that the other payloads vary. It leaves out routes and package_hash, so the single
// route comes from target_cli and model.
json::value validRecord() {
  return json::value::record({{"kind", "configuration"},
                              {"schema", 1},
                              {"id", "acme-codex"},
                              {"revision", 3},
                              {"supplier", "Acme"},
                              {"name", "Acme Codex"},
                              {"target_cli", "codex"},
                              {"model", "gpt-5-codex"},
                              {"gateway", "https://one.example"},
                              {"demo", false}});
}

std::string validPayload() { return json::write(validRecord()); }

// The valid record with one member set (or replaced).
std::string with(std::string key, json::value v) {
  // The value may be of a wrong type, and the key may be one the record does not define; both are
  // ways to make a payload that is signed well but must be refused.
  json::value record = validRecord();
  record.set(std::move(key), std::move(v));
  return json::write(record);
}

std::string without(std::string_view key) {
  json::value record = validRecord();
  // Removes the member itself, which differs from setting it to null or to an empty text; the
  // other members keep their order.
  std::erase_if(*record.asObject(), [&](const json::member& m) { return m.first == key; });
  return json::write(record);
}

// Google Test builds a new fixture for each test, so each has its own key pair and none depends on
// another's.
class verification : public ::testing::Test {
 protected:
  // Signs exactly the bytes it encodes, so the key, payload and signature steps pass for a payload
  // within the size limit, and the outcome rests on the record alone.
  result<configuration> verify(std::string_view payloadBytes) {
    return verifyConfiguration(encoding::base64Encode(payloadBytes),
                               encoding::hexEncode(sign(key.get(), payloadBytes)), trust,
                               testGateways);
  }

  // Must stay declared before trust: members are initialised in declaration order, and trust is
  // made from this key.
  pkey key = ecKey();
  std::string trust = publicPem(key.get());
};

// The payload is plain JSON text, signed and encoded by the fixture, so a case can hold text that
// no JSON writer would produce.
struct recordCase {
  std::string name;
  std::string payload;
  bool accepted;
};

TEST_F(verification, RecordRulesAfterAValidSignature) {
  // The euro sign takes three bytes in UTF-8, and the name limit counts bytes. Two letters and six
  // signs make 2 + 6 * 3 = 20 bytes and pass; seven signs make 21 and fail, although they are only
  // seven characters.
  const std::string euro = "\xe2\x82\xac";
  std::string sevenEuros, sixEurosAndTwo = "ab";
  for (int i = 0; i < 7; ++i) sevenEuros += euro;
  for (int i = 0; i < 6; ++i) sixEurosAndTwo += euro;
  // The writer would repair the byte, so it goes into the text afterwards.
  std::string invalidUtf8 = validPayload();
  // The search respects letter case, so it passes over the id "acme-codex" and hits the supplier.
  // The byte 0xff cannot occur in UTF-8, and the JSON around it stays well formed, so the encoding
  // is the only thing wrong.
  invalidUtf8.replace(invalidUtf8.find("Acme"), 4, "Ac\xffme");
  // Limits are tried on both sides: names of 20 and 21 bytes, models of 64 and 65. In the route
  // cases the first route must repeat the top-level tool and model, so the cases about a second
  // route keep the first one correct.
  const recordCase cases[] = {
      {"valid", validPayload(), true},
      {"second gateway", with("gateway", "https://two.example/gw"), true},
      {"claude code", with("target_cli", "claude-code"), true},
      {"demo", with("demo", true), true},
      {"white space after the value", validPayload() + " \n\t ", true},
      {"two routes",
       with("routes", json::array{route("codex", "gpt-5-codex"), route("claude-code", "sonnet")}),
       true},
      {"one route in the list", with("routes", json::array{route("codex", "gpt-5-codex")}), true},
      {"name of 20 bytes", with("name", std::string(20, 'n')), true},
      {"name of 20 bytes in three-byte letters", with("name", sixEurosAndTwo), true},
      {"model of 64 bytes", with("model", std::string(64, 'm')), true},
      {"kind", with("kind", "profile"), false},
      {"no kind", without("kind"), false},
      {"schema 2", with("schema", 2), false},
      {"schema as text", with("schema", "1"), false},
      {"schema 1.5", R"({"kind":"configuration","schema":1.5})", false},
      {"empty routes", with("routes", json::array{}), false},
      {"three routes",
       with("routes", json::array{route("codex", "gpt-5-codex"), route("claude-code", "a"),
                                  route("codex", "b")}),
       false},
      {"a tool twice",
       with("routes", json::array{route("codex", "gpt-5-codex"), route("codex", "other")}), false},
      {"first route's tool differs",
       with("routes",
            json::array{route("claude-code", "gpt-5-codex"), route("codex", "gpt-5-codex")}),
       false},
      {"first route's model differs",
       with("routes", json::array{route("codex", "other"), route("claude-code", "a")}), false},
      {"second route of an unknown tool",
       with("routes", json::array{route("codex", "gpt-5-codex"), route("gemini", "a")}), false},
      {"second route without a model",
       with("routes", json::array{route("codex", "gpt-5-codex"), route("claude-code", "")}), false},
      {"second route's model with a tab",
       with("routes", json::array{route("codex", "gpt-5-codex"), route("claude-code", "a\tb")}),
       false},
      {"route with a member of its own",
       with("routes", json::array{json::object{
                          {"target_cli", "codex"}, {"model", "gpt-5-codex"}, {"note", "x"}}}),
       false},
      {"routes as an object", with("routes", json::object{}), false},
      {"model with a blank", with("model", "gpt 5"), false},
      {"model with a tab", with("model", "gpt\t5"), false},
      {"model with a non-ASCII letter", with("model", "mod\xc3\xa8le"), false},
      {"model of 65 bytes", with("model", std::string(65, 'm')), false},
      {"empty model", with("model", ""), false},
      {"unknown tool", with("target_cli", "gemini"), false},
      {"gateway with a trailing slash", with("gateway", "https://one.example/"), false},
      {"gateway of another case", with("gateway", "https://ONE.example"), false},
      {"no gateway", without("gateway"), false},
      {"revision 0", with("revision", 0), false},
      {"negative revision", with("revision", -1), false},
      {"empty id", with("id", ""), false},
      {"name of 21 bytes", with("name", std::string(21, 'n')), false},
      {"name of seven three-byte letters", with("name", sevenEuros), false},
      {"extra member", with("note", "hello"), false},
      {"demo as text", with("demo", "yes"), false},
      {"trailing data", validPayload() + "{}", false},
      {"trailing text", validPayload() + " x", false},
      {"not JSON", "kind=configuration", false},
      {"an array", "[" + validPayload() + "]", false},
      {"null", "null", false},
      {"invalid UTF-8", invalidUtf8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify(c.payload);
    if (c.accepted) {
      // The streamed message is evaluated only when the check fails, so error() is not read from a
      // result that holds a value.
      EXPECT_TRUE(verified) << verified.error().text();
    } else {
      // Has to be an ASSERT: error() may not be read from a success. It ends the test at the first
      // payload wrongly accepted, leaving later cases unrun.
      ASSERT_FALSE(verified);
      // Malformed JSON, a wrong type and a broken rule share one text; the decoder's more exact
      // message does not reach the caller.
      EXPECT_EQ(verified.error().text(), "unsupported configuration file");
    }
  }
}

TEST_F(verification, GivesTheRecordWithThePayloadDigest) {
  // sha256sum of these exact bytes, computed outside the program; the payload's own
  // package_hash is not the digest and gives way to it.
  const std::string payload =
      R"({"kind":"configuration","schema":1,"id":"acme-codex","revision":3,"supplier":"Acme",)"
      R"("name":"Acme Codex","target_cli":"codex","model":"gpt-5-codex",)"
      R"("gateway":"https://one.example","demo":false,"package_hash":"not-the-digest"})";
  auto verified = verify(payload);
  ASSERT_TRUE(verified) << verified.error().text();
  // The digest covers the raw bytes, not the decoded members, so changing even one blank in the
  // payload above needs a new value here.
  EXPECT_EQ(verified->Hash, "992c3b713646ce0c830f9c269742c667ac0c960f7328163d8095fb10ec98359c");
  EXPECT_EQ(verified->Kind, "configuration");
  EXPECT_EQ(verified->Schema, 1);
  EXPECT_EQ(verified->ID, "acme-codex");
  EXPECT_EQ(verified->Revision, 3);
  EXPECT_EQ(verified->Supplier, "Acme");
  EXPECT_EQ(verified->Name, "Acme Codex");
  EXPECT_EQ(verified->Target, "codex");
  EXPECT_EQ(verified->Model, "gpt-5-codex");
  EXPECT_EQ(verified->Gateway, "https://one.example");
  EXPECT_FALSE(verified->Demo);
  EXPECT_FALSE(verified->Routes.has_value());
  // With no routes member the list is made from Target and Model.
  EXPECT_EQ(routeList(*verified), (std::vector<configurationRoute>{{"codex", "gpt-5-codex"}}));
}

TEST_F(verification, KeepsRoutesAbsentApartFromRoutesGiven) {
  auto absent = verify(validPayload());
  auto given = verify(with("routes", json::array{route("codex", "gpt-5-codex")}));
  ASSERT_TRUE(absent && given);
  EXPECT_FALSE(absent->Routes.has_value());
  ASSERT_TRUE(given->Routes.has_value());
  // Both name the same single route, one by fallback and one by its list, so code that goes
  // through routeList sees no difference.
  EXPECT_EQ(routeList(*absent), routeList(*given));
  EXPECT_EQ(absent->Hash, sha256Hex(validPayload()));
  // The payload texts differ by the routes member, so the digests do too, even though the routes
  // come out equal.
  EXPECT_NE(absent->Hash, given->Hash);
}

// Unlike a record case, this one carries the payload and signature already encoded, so that the
// encodings themselves can be damaged, and its own trust key.
struct envelopeCase {
  std::string name;
  std::string payload;    // Base64 text
  std::string signature;  // hex text
  std::string trust;      // PEM text
  std::string error;      // empty: accepted
};

// Every step's refusal, and that the first failing step decides when several would fail.
TEST_F(verification, StepsRefuseInOrder) {
  const std::string good = validPayload();
  const std::string goodB64 = encoding::base64Encode(good);
  const std::string goodSig = encoding::hexEncode(sign(key.get(), good));
  // A second key of the right kind, for a well-formed signature that does not match. The two below
  // are readable public keys of the wrong kind, so they are refused as invalid and not as
  // unreadable.
  pkey other = ecKey();
  pkey ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  // The bit count travels through a variadic argument that OpenSSL reads as size_t; a plain int
  // would not be converted and would have the wrong type.
  pkey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
  ASSERT_TRUE(other && ed25519 && rsa);

  // Exactly 3072 and 3073 bytes: the valid record padded with white space, signed as it is.
  std::string full = good + std::string(maxPayloadBytes - good.size(), ' ');
  // One more blank leaves the JSON valid, and the case signs these very bytes, so only the size
  // limit can refuse it.
  std::string over = full + " ";
  std::string unsupported = with("kind", "other");
  std::string upper = goodSig;
  // The cast to unsigned char is what toupper requires, as a negative char would be undefined.
  // Digits stay as they are, so the text still stands for the same signature bytes.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The pieces are characters 0 to 9, 10 to 39 and 40 onwards, so nothing is lost or repeated.
  // Both line endings occur, inside the text and at its end.
  std::string wrapped =
      goodB64.substr(0, 10) + "\r\n" + goodB64.substr(10, 30) + "\n" + goodB64.substr(40) + "\r\n";

  // Cases with two faults fix the order: "!!" with "zz" is reported as a bad payload, but under an
  // RSA key as a bad key. An added blank leaves the record the same and still breaks the
  // signature, since that covers bytes and not meaning. An unsupported record is reported as such
  // only once its signature holds.
  const envelopeCase cases[] = {
      {"valid", goodB64, goodSig, trust, ""},
      {"trust text without PEM", goodB64, goodSig, "not a key", "configuration trust unavailable"},
      {"empty trust text and a bad payload", "!!", "zz", "", "configuration trust unavailable"},
      {"Ed25519 trust key", goodB64, goodSig, publicPem(ed25519.get()), "invalid trust key"},
      {"RSA trust key and a bad payload", "!!", goodSig, publicPem(rsa.get()), "invalid trust key"},
      {"payload not Base64", "!!", goodSig, trust, "invalid configuration file"},
      {"payload with padding past its end", goodB64 + "==", goodSig, trust,
       "invalid configuration file"},
      {"bad payload and bad signature", "!!", "zz", trust, "invalid configuration file"},
      {"payload of 3072 bytes", encoding::base64Encode(full),
       encoding::hexEncode(sign(key.get(), full)), trust, ""},
      {"payload of 3073 bytes", encoding::base64Encode(over),
       encoding::hexEncode(sign(key.get(), over)), trust, "invalid configuration file"},
      {"payload with line breaks", wrapped, goodSig, trust, ""},
      {"upper-case signature", goodB64, upper, trust, ""},
      {"odd-length signature", goodB64, goodSig + "0", trust, "configuration signature rejected"},
      {"signature not hex", goodB64, "zz" + goodSig.substr(2), trust,
       "configuration signature rejected"},
      {"empty signature", goodB64, "", trust, "configuration signature rejected"},
      {"signature by another key", goodB64, encoding::hexEncode(sign(other.get(), good)), trust,
       "configuration signature rejected"},
      {"signature of other bytes", encoding::base64Encode(good + " "), goodSig, trust,
       "configuration signature rejected"},
      {"bad signature over an unsupported record", encoding::base64Encode(unsupported), goodSig,
       trust, "configuration signature rejected"},
      {"signed unsupported record", encoding::base64Encode(unsupported),
       encoding::hexEncode(sign(key.get(), unsupported)), trust, "unsupported configuration file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verifyConfiguration(c.payload, c.signature, c.trust, testGateways);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().text();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().text(), c.error);
    }
  }
}

// A PEM block that is no SubjectPublicKeyInfo fails with OpenSSL's own text, not one of ours.
TEST_F(verification, UnreadableTrustKeyGivesTheParserText) {
  const std::string ours[] = {"configuration trust unavailable", "invalid trust key",
                              "invalid configuration file", "configuration signature rejected",
                              "unsupported configuration file"};
  std::string privatePem;
  {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no pass phrase: the key is written unencrypted, and OpenSSL has no reason to
    // prompt for one.
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    privatePem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
  }
  // Both texts carry PEM framing, which sets them apart from text without any, reported as
  // "configuration trust unavailable".
  const std::pair<std::string, std::string> cases[] = {
      {"garbage bytes", "-----BEGIN PUBLIC KEY-----\nAAECAwQF\n-----END PUBLIC KEY-----\n"},
      {"a private key", privatePem},
  };
  const std::string good = validPayload();
  for (const auto& [name, pem] : cases) {
    SCOPED_TRACE(name);
    auto verified =
        verifyConfiguration(encoding::base64Encode(good),
                            encoding::hexEncode(sign(key.get(), good)), pem, testGateways);
    ASSERT_FALSE(verified);
    // Only the prefix that OpenSSL gives its formatted errors is compared; the codes and wording
    // after it belong to the library.
    EXPECT_TRUE(verified.error().text().starts_with("error:")) << verified.error().text();
    for (const auto& text : ours) EXPECT_NE(verified.error().text(), text);
  }
}

TEST(configurationJson, WritesMembersInOrderAndRoutesOnlyWhenPresent) {
  // Values such as the gateway "g" would not pass verification. Writing and decoding do not check
  // them, so short ones do here.
  configuration c;
  c.Kind = "configuration";
  c.Schema = 1;
  c.ID = "acme";
  c.Revision = 2;
  c.Supplier = "Acme";
  c.Name = "Acme <1>";
  c.Target = "codex";
  c.Model = "m";
  c.Gateway = "g";
  c.Demo = true;
  c.Hash = "h";
  const std::string head =
      R"({"kind":"configuration","schema":1,"id":"acme","revision":2,"supplier":"Acme",)"
      R"("name":"Acme \u003c1\u003e","target_cli":"codex","model":"m","gateway":"g","demo":true,)"
      R"("package_hash":"h")";
  const std::pair<std::optional<std::vector<configurationRoute>>, std::string> cases[] = {
      {std::nullopt, head + "}"},
      {std::vector<configurationRoute>{}, head + R"(,"routes":[]})"},
      {std::vector<configurationRoute>{{"codex", "m"}, {"claude-code", "s"}},
       head + R"(,"routes":[{"target_cli":"codex","model":"m"},)"
              R"({"target_cli":"claude-code","model":"s"}]})"},
  };
  for (const auto& [routes, text] : cases) {
    SCOPED_TRACE(text);
    c.Routes = routes;
    EXPECT_EQ(json::write(toJson(c)), text);
    // Strict decoding also shows that no member is written that the record does not define. The
    // comparison below tells absent routes from empty ones.
    auto back = decodeConfiguration(toJson(c), decoding::strict);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);
  }
}

// Schema and revision are 64-bit numbers; a double would round those beyond 2^53.
TEST(configurationJson, WritesWholeNumbersExactly) {
  configuration c;
  // The first number is 2^53 + 1, which a double would round to 9007199254740992. The other two
  // are the ends of the 64-bit range.
  for (std::int64_t n : {std::int64_t{9007199254740993}, std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(n);
    c.Schema = n;
    // Steps towards zero, so neither end of the range overflows: the maximum gives one less, the
    // minimum one more. As the two numbers differ, swapped members would be noticed.
    c.Revision = n < 0 ? n + 1 : n - 1;
    const std::string text = json::write(toJson(c));
    // The comma closes the number, so a longer one that merely begins with these digits does not
    // match.
    EXPECT_NE(text.find("\"schema\":" + std::to_string(c.Schema) + ","), std::string::npos) << text;
    EXPECT_NE(text.find("\"revision\":" + std::to_string(c.Revision) + ","), std::string::npos)
        << text;
    // The numbers must keep their text here. Read as a double, the 64-bit maximum becomes 2^63,
    // which integer decoding refuses as out of range.
    auto parsed = json::parse(text, {.mode = json::numbers::exact});
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto back = decodeConfiguration(parsed->value, decoding::strict);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);
  }
}

// check runs only when error is empty, so failing cases leave it null; calling an empty
// std::function would throw.
struct deviceCase {
  std::string name;
  std::optional<std::string> packages;  // nullopt: the reply has no packages member
  std::string error;                    // empty: decodes
  std::function<void(const std::vector<configuration>&)> check;
};

TEST(deviceConfigurations, DecodeLeniently) {
  const deviceCase cases[] = {
      {"absent", std::nullopt, "", [](const auto& list) { EXPECT_TRUE(list.empty()); }},
      {"empty", "[]", "", [](const auto& list) { EXPECT_TRUE(list.empty()); }},
      {"unknown members ignored",
       R"([{"id":"a","package_hash":"h","color":"red","revision":4,
            "routes":[{"target_cli":"codex","model":"m","extra":1}]},{"id":"b","demo":true}])",
       "",
       [](const auto& list) {
         // An ASSERT returns from this lambda only, which must therefore return void. It guards
         // the indexing below, while the loop over the cases goes on.
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0].ID, "a");
         EXPECT_EQ(list[0].Hash, "h");
         EXPECT_EQ(list[0].Revision, 4);
         ASSERT_TRUE(list[0].Routes.has_value());
         EXPECT_EQ(*list[0].Routes, (std::vector<configurationRoute>{{"codex", "m"}}));
         EXPECT_EQ(list[1].ID, "b");
         EXPECT_TRUE(list[1].Demo);
         EXPECT_FALSE(list[1].Routes.has_value());
       }},
      {"missing members empty", "[{}]", "",
       [](const auto& list) {
         ASSERT_EQ(list.size(), 1u);
         // A missing member keeps its initial value: empty texts, zero numbers, Demo false and
         // Routes absent.
         EXPECT_EQ(list[0], configuration{});
       }},
      {"empty routes kept", R"([{"routes":[]}])", "",
       [](const auto& list) {
         ASSERT_EQ(list.size(), 1u);
         ASSERT_TRUE(list[0].Routes.has_value());
         EXPECT_TRUE(list[0].Routes->empty());
       }},
      {"schema as text", R"([{"schema":"1"}])",
       "json: cannot unmarshal string into field schema of type integer", nullptr},
      {"fractional revision", R"([{"revision":1.5}])",
       "json: cannot unmarshal number 1.5 into field revision of type integer", nullptr},
      {"demo as number", R"([{"demo":1}])",
       "json: cannot unmarshal number into field demo of type bool", nullptr},
      {"id as number", R"([{"id":7}])",
       "json: cannot unmarshal number into field id of type string", nullptr},
      {"routes as object", R"([{"routes":{}}])",
       "json: cannot unmarshal object into field routes of type array", nullptr},
      {"route model as number", R"([{"routes":[{"model":5}]}])",
       "json: cannot unmarshal number into field model of type string", nullptr},
      {"entry as text", R"(["a"])", "json: cannot unmarshal string into record", nullptr},
      {"list as object", R"({"id":"a"})", "json: cannot unmarshal object into configuration list",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays as constructed when the case has no packages member, and must then decode to an empty
    // list and not to an error.
    json::value packages;
    if (c.packages) {
      auto parsed = json::parse(*c.packages);
      ASSERT_TRUE(parsed) << parsed.error().text();
      packages = parsed->value;
    }
    auto list = decodeDeviceConfigurations(packages);
    if (c.error.empty()) {
      ASSERT_TRUE(list) << list.error().text();
      c.check(*list);
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text(), c.error);
    }
  }
}

// Sets just what the route and tool functions need; the other members stay empty, so the result
// would not pass verification.
configuration routed(std::string target, std::string model,
                     std::optional<std::vector<configurationRoute>> routes = std::nullopt) {
  configuration c;
  c.Target = std::move(target);
  c.Model = std::move(model);
  c.Routes = std::move(routes);
  return c;
}

// The top-level pair is fixed, so when a list is given, any "gpt-5-codex" in a result would show
// that the list had been passed over.
configuration withRoutes(std::optional<std::vector<configurationRoute>> routes) {
  return routed("codex", "gpt-5-codex", std::move(routes));
}

TEST(routes, ToolNamesFollowTheRouteList) {
  // The last case guards the difference between empty and absent: an empty list gives no names and
  // does not fall back to Codex.
  const std::pair<configuration, std::string> cases[] = {
      {withRoutes(std::nullopt), "Codex"},
      {routed("claude-code", "s"), "Claude Code"},
      {withRoutes(std::vector<configurationRoute>{{"codex", "m"}, {"claude-code", "s"}}),
       "Codex and Claude Code"},
      {withRoutes(std::vector<configurationRoute>{{"claude-code", "s"}, {"codex", "m"}}),
       "Claude Code and Codex"},
      {withRoutes(std::vector<configurationRoute>{}), ""},
  };
  for (const auto& [c, names] : cases) {
    SCOPED_TRACE(names);
    EXPECT_EQ(toolNames(c), names);
  }
}

TEST(routes, AToolListChoosesRoutesInItsOrder) {
  const configurationRoute claude{"claude-code", "s"};
  const configurationRoute codex{"codex", "m"};
  // Claude comes first here, so a result that starts with codex shows that the order of the tool
  // list counts, not that of the configuration.
  const configuration both = withRoutes(std::vector<configurationRoute>{claude, codex});
  using routes = std::vector<configurationRoute>;
  // In "twice" the first "codex" uses up the only route for that tool and the second finds none,
  // which gives the same refusal as an unknown tool. An empty list has its own message.
  struct {
    const char* name;
    configuration c;
    toolList tools;
    routes chosen;
    std::string error;
  } cases[] = {
      {"absent: every route", both, std::nullopt, {claude, codex}, ""},
      {"absent, no routes list",
       withRoutes(std::nullopt),
       std::nullopt,
       {{"codex", "gpt-5-codex"}},
       ""},
      {"list order", both, std::vector<std::string>{"codex", "claude-code"}, {codex, claude}, ""},
      {"one of two", both, std::vector<std::string>{"codex"}, {codex}, ""},
      {"empty", both, std::vector<std::string>{}, {}, "Choose at least one tool."},
      {"twice",
       both,
       std::vector<std::string>{"codex", "codex"},
       {},
       "Choose tools included in this configuration."},
      {"unknown",
       both,
       std::vector<std::string>{"gemini"},
       {},
       "Choose tools included in this configuration."},
      {"not in the configuration",
       withRoutes(std::nullopt),
       std::vector<std::string>{"claude-code"},
       {},
       "Choose tools included in this configuration."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = selectedRoutes(c.c, c.tools);
    if (c.error.empty()) {
      ASSERT_TRUE(chosen) << chosen.error().text();
      EXPECT_EQ(*chosen, c.chosen);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().text(), c.error);
    }
  }
}

// A directory of tool commands: bin/codex executable, bin/claude not, dir/claude a directory,
// links/claude a link to bin/codex.
class installedTools : public ::testing::Test {
 protected:
  // home is declared below but already constructed, as members are initialised before the
  // constructor's body runs.
  installedTools() {
    writeText(home.at("bin/codex"), "#!/bin/sh\n", 0755);
    writeText(home.at("bin/claude"), "#!/bin/sh\n", 0644);
    fs::create_directories(home.at("dir/claude"));
    fs::create_directories(home.at("links"));
    // Under the name claude the link leads to an executable file, so finding it requires that
    // links are followed.
    fs::create_symlink(home.at("bin/codex"), home.at("links/claude"));
  }
  tempHome home;
};

TEST_F(installedTools, CommandsAreExecutableFilesOnTheSearchPath) {
  // "anything else" is looked up as codex. In the entry with "::" the empty part means the working
  // directory, which has no codex at its top, so the search must go on to bin. The plain "bin" is
  // found only relative to the working directory.
  struct {
    std::string tool;
    std::string path;
    bool installed;
  } cases[] = {
      {"codex", home.at("bin"), true},
      {"anything else", home.at("bin"), true},
      {"claude-code", home.at("bin"), false},
      {"claude-code", home.at("dir"), false},
      {"claude-code", home.at("links"), true},
      {"codex", "/nonexistent:" + home.at("bin"), true},
      {"codex", home.at("dir") + "::" + home.at("bin") + ":", true},
      {"codex", home.at("links"), false},
      {"codex", "", false},
      {"codex", "bin", true},
      {"codex", "/nonexistent::", false},
  };
  // Relative and empty entries are read from the working directory, as process::run does.
  std::string was = fs::current_path();
  fs::current_path(home.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " in " + c.path);
    EXPECT_EQ(cliInstalled(c.tool, c.path), c.installed);
  }
  fs::current_path(was);
}

TEST_F(installedTools, EveryRouteNeedsItsTool) {
  std::vector<configurationRoute> both{{"codex", "m"}, {"claude-code", "s"}};
  // Neither directory serves both tools: bin has a usable codex only and links a usable claude
  // only, so the "both installed" case has to search each.
  std::string bin = home.at("bin"), links = home.at("links");
  struct {
    std::string name;
    configuration c;
    std::string path;
    bool installed;
  } cases[] = {
      {"one route installed", withRoutes(std::nullopt), bin, true},
      {"one route missing", routed("claude-code", ""), bin, false},
      {"both installed", withRoutes(both), bin + ":" + links, true},
      {"second missing", withRoutes(both), bin, false},
      {"empty route list", withRoutes(std::vector<configurationRoute>{}), bin + ":" + links, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toolsInstalled(c.c, c.path), c.installed);
  }
}

TEST_F(installedTools, ProgramSearchPathIsPath) {
  const char* was = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv. A null pointer may not be
  // made into a string, hence the test for it.
  std::string saved = was == nullptr ? "" : was;
  setenv("PATH", home.at("bin").c_str(), 1);
  // Results are stored first and checked after PATH is restored, so a failure cannot leave the
  // changed PATH to later tests.
  bool codex = cliInstalled("codex"), claude = cliInstalled("claude-code");
  bool tools = toolsInstalled(withRoutes(std::nullopt));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(codex);
  EXPECT_FALSE(claude);
  EXPECT_TRUE(tools);
}

// The programs and tests run with the development build settings.
TEST(developmentSettings, TrustTheDevelopmentKeyAndGateways) {
  // The source directory is a string literal joined at compile time, so the key is found whatever
  // the working directory is.
  pkey devKey = privateKeyFile(QUORVEX_SOURCE_DIR "/dev/keys/development-trust.key");
  // Signing with an empty key would make the checks below meaningless, so the test ends here if
  // the file cannot be read.
  ASSERT_TRUE(devKey);
  EXPECT_EQ(build::gateways()[0], "http://127.0.0.1:18790");
  EXPECT_EQ(build::gateways()[1], "http://127.0.0.1:18790/gateway");
  EXPECT_EQ(build::defaultServer(), "http://127.0.0.1:18790");
  pkey stranger = ecKey();
  for (std::string_view gateway : build::gateways()) {
    SCOPED_TRACE(gateway);
    std::string payload = with("gateway", std::string(gateway));
    auto b64 = encoding::base64Encode(payload);
    // Uses the overload without key and gateways, so success shows that the built-in trust key
    // belongs to this private key and that the gateway is accepted.
    auto byDev = verifyConfiguration(b64, encoding::hexEncode(sign(devKey.get(), payload)));
    EXPECT_TRUE(byDev) << byDev.error().text();
    // The signature is correct for these bytes but made by a key the build does not trust. The
    // refusal must name the signature, which also shows that the built-in key could be read.
    auto byStranger = verifyConfiguration(b64, encoding::hexEncode(sign(stranger.get(), payload)));
    ASSERT_FALSE(byStranger);
    EXPECT_EQ(byStranger.error().text(), "configuration signature rejected");
  }
  // Signed with the trusted key, so the signature step passes and the refusal can come only from
  // the record: this gateway is neither of the two the development build accepts.
  std::string production = with("gateway", "https://quorvex.app");
  auto refused = verifyConfiguration(encoding::base64Encode(production),
                                     encoding::hexEncode(sign(devKey.get(), production)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported configuration file");
}

}  // namespace
}  // namespace quorvex::runtime
