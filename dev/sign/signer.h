// Development signing of configuration files: the signed envelope of a payload.
#pragma once

#include <string>
#include <string_view>

#include "host/common/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace quorvex::sign {

// The DER ECDSA signature over the SHA-256 of bytes with key; "signing failed" otherwise. The
// emulated Tolva's key signs the same way.
result<std::string> derSignature(evp_pkey_st* key, std::string_view bytes);

// The signed file for payload: {"payload":"<Base64 of the bytes>","signature":"<hex DER ECDSA
// over their SHA-256>"}, signed with the private key in privateKeyPem (PEM, P-256). ECDSA
// signatures are randomized, so two calls give different signatures.
result<std::string> signedEnvelope(std::string_view payload, std::string_view privateKeyPem);

}  // namespace quorvex::sign
