// Verification of a signed configuration file: the trust key, the payload's signature, then the
// record and its limits.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <memory>

#include "host/common/build_settings.h"
#include "host/common/encoding.h"
#include "host/runtime/configuration.h"

namespace quorvex::runtime {
namespace {

struct freePkey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey = std::unique_ptr<EVP_PKEY, freePkey>;

using digest = std::array<unsigned char, 32>;

// OpenSSL keeps its failures on a per-thread queue; each step reads and empties it so that no
// stale entry is taken for a later failure.
std::string takeOpenSslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// The bytes of the first PEM block in text, whatever its type; nullopt when there is none.
std::optional<std::string> pemBlock(std::string_view text) {
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  bool found = bio != nullptr && PEM_read_bio(bio, &name, &header, &data, &length) == 1;
  std::optional<std::string> block;
  if (found) block.emplace(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  ERR_clear_error();
  return block;
}

// The trust key from its PEM text: a SubjectPublicKeyInfo holding an EC key.
result<pkey> trustKeyOf(std::string_view pemText) {
  auto der = pemBlock(pemText);
  if (!der) return fail("configuration trust unavailable");
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!key) return fail(takeOpenSslError("unreadable public key"));
  ERR_clear_error();
  if (p != reinterpret_cast<const unsigned char*>(der->data() + der->size())) {
    return fail("trailing data after the public key");
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return fail("invalid trust key");
  return key;
}

digest sha256(std::string_view bytes) {
  digest d{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &size, EVP_sha256(), nullptr);
  return d;
}

// Whether der is an ECDSA signature of the digest under key.
bool signatureHolds(EVP_PKEY* key, std::string_view der, const digest& d) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                            d.data(), d.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

// The record's own limits, in the order the device checks them.
bool acceptable(const configuration& c, const std::array<std::string_view, 2>& gateways) {
  return c.Kind == "configuration" && c.Schema == 1 && validRoutes(c) &&
         std::ranges::find(gateways, std::string_view(c.Gateway)) != gateways.end() &&
         c.Revision >= 1 && !c.ID.empty() && c.Name.size() <= maxNameBytes &&
         c.Model.size() <= maxModelBytes && knownTool(c.Target);
}

}  // namespace

result<configuration> verifyConfiguration(std::string_view payloadText,
                                          std::string_view signatureText,
                                          std::string_view trustKeyPem,
                                          const std::array<std::string_view, 2>& gateways) {
  auto key = trustKeyOf(trustKeyPem);
  if (!key) return std::unexpected(key.error());

  auto payload = encoding::base64DecodeSkippingLineBreaks(payloadText);
  if (!payload || payload->size() > maxPayloadBytes) return fail("invalid configuration file");

  auto signature = encoding::hexDecode(signatureText);
  digest d = sha256(*payload);
  if (!signature || !signatureHolds(key->get(), *signature, d)) {
    return fail("configuration signature rejected");
  }

  auto parsed = json::parse(*payload, {.mode = json::numbers::exact});
  if (!parsed) return fail("unsupported configuration file");
  auto c = decodeConfiguration(parsed->value, decoding::strict);
  if (!c || !acceptable(*c, gateways)) return fail("unsupported configuration file");

  c->Hash =
      encoding::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  return c;
}

result<configuration> verifyConfiguration(std::string_view payloadText,
                                          std::string_view signatureText) {
  return verifyConfiguration(payloadText, signatureText, build::trustKey(), build::gateways());
}

}  // namespace quorvex::runtime
