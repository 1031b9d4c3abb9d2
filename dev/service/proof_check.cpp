/*
 * Computes hexadecimal SHA-256 digests and checks hexadecimal signatures against a PEM public key,
 * using OpenSSL. Input that can't be decoded counts as a failed check, the same as a wrong
 * signature.
 */
#include "dev/service/proof_check.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>

#include "host/common/encoding.h"

namespace quorvex::service {
namespace {

struct freeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct freeContext {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Returns null when the text holds no readable public key; otherwise the caller owns the key.
std::unique_ptr<EVP_PKEY, freeKey> readPublicKey(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  // The BIO only reads pem in place, and the parsed key doesn't depend on it.
  BIO_free(bio);
  return std::unique_ptr<EVP_PKEY, freeKey>(key);
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return encoding::hexEncode(std::string_view(reinterpret_cast<char*>(digest.data()), size));
}

bool signatureVerifies(std::string_view publicPem, std::string_view bytes,
                       std::string_view signatureHex) {
  auto signature = encoding::hexDecode(signatureHex);
  auto key = readPublicKey(publicPem);
  if (!signature || !key) return false;
  std::unique_ptr<EVP_MD_CTX, freeContext> ctx(EVP_MD_CTX_new());
  // Compared with 1 because OpenSSL may report an error as a negative number, which would pass as
  // true in a plain condition.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), bytesOf(*signature), signature->size(), bytesOf(bytes),
                          bytes.size()) == 1;
}

}  // namespace quorvex::service
