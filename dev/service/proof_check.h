// The digest and signature checks of a runtime call, as the device makes its proofs.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::service {

// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256Hex(std::string_view bytes);

// True when signatureHex is the hexadecimal ASN.1 DER form of an ECDSA signature over the SHA-256
// of bytes by the key whose public half is publicPem (X.509 SubjectPublicKeyInfo).
bool signatureVerifies(std::string_view publicPem, std::string_view bytes,
                       std::string_view signatureHex);

}  // namespace quorvex::service
