/*
 * Makes a P-256 key pair through OpenSSL, renders its public half as PEM once, and signs with the
 * private half while the object lives. Objects come only from generate, so sign can count on a
 * non-null key. The digest and random helpers share no state with it.
 */
#include "dev/emulator/device_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>

#include "dev/sign/signer.h"
#include "host/common/encoding.h"

namespace quorvex::emulator {

struct deviceKey::handle {
  EVP_PKEY* pkey = nullptr;
  // EVP_PKEY_free accepts null, so a handle whose key generation failed needs no special case.
  ~handle() { EVP_PKEY_free(pkey); }
};

deviceKey::deviceKey(std::unique_ptr<handle> h, std::string pem)
    : key(std::move(h)), pem(std::move(pem)) {}
deviceKey::~deviceKey() = default;

result<std::unique_ptr<deviceKey>> deviceKey::generate() {
  auto h = std::make_unique<handle>();
  h->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (h->pkey == nullptr) return fail("device key: generation failed");
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio, h->pkey) != 1) {
    BIO_free(bio);
    return fail("device key: PEM encoding failed");
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text must be copied, by length, before BIO_free.
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return std::unique_ptr<deviceKey>(new deviceKey(std::move(h), std::move(pem)));
}

result<std::string> deviceKey::sign(std::string_view bytes) const {
  auto signature = sign::derSignature(key->pkey, bytes);
  if (!signature) return fail(signature.error().wrap("device key"));
  return signature;
}

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // Only the first size bytes are digest: 32 for SHA-256, giving 64 characters.
  return encoding::hexEncode(std::string_view(reinterpret_cast<char*>(digest.data()), size));
}

// The text is twice count long: 16 bytes give 32 characters.
std::string randomHex(std::size_t count) {
  std::string bytes(count, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count));
  return encoding::hexEncode(bytes);
}

}  // namespace quorvex::emulator
