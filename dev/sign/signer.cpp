/*
 * Turns a payload and a PEM private key into one JSON text that holds both the payload and its
 * signature. The key is parsed first, then the raw payload bytes are signed, not their Base64
 * text, and the first step that fails returns its error.
 */
#include "dev/sign/signer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "host/common/encoding.h"
#include "host/common/json.h"

namespace quorvex::sign {
namespace {

struct freePkey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey = std::unique_ptr<EVP_PKEY, freePkey>;

result<pkey> privateKey(std::string_view pem) {
  // The BIO reads pem in place by its length, so no terminating NUL is needed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  pkey key(bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  // OpenSSL's error queue is per thread, so entries left here could be mistaken for a later call's
  // failure.
  ERR_clear_error();
  if (!key) return fail("signing key: no PEM private key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return fail("signing key: not an EC key");
  return key;
}

}  // namespace

result<std::string> derSignature(EVP_PKEY* key, std::string_view bytes) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t size = 0;
  std::string signature;
  // The last call passes no buffer and only asks for the largest signature size.
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &size, nullptr, 0) == 1;
  if (ok) {
    signature.resize(size);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    // DER ECDSA signatures vary in length: with P-256, 72 bytes are reserved and 70 may be
    // written, so the unused tail is cut.
    signature.resize(size);
  }
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  if (!ok) return fail("signing failed");
  return signature;
}

result<std::string> signedEnvelope(std::string_view payload, std::string_view privateKeyPem) {
  auto key = privateKey(privateKeyPem);
  if (!key) return std::unexpected(key.error());
  auto signature = derSignature(key->get(), payload);
  if (!signature) return std::unexpected(signature.error());
  return json::write(json::object{{"payload", encoding::base64Encode(payload)},
                                  {"signature", encoding::hexEncode(*signature)}});
}

}  // namespace quorvex::sign
