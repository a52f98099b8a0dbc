#pragma once
// Ed25519 signature checks (RFC 8032) of our own, for a system whose
// cryptography has no Ed25519: the verifier of signed releases there.
// Strict as the RFC asks: a signature whose S is not below the group order
// and a key or R that is not a canonical point encoding are refused.
#include <string>
#include <string_view>

namespace platform::ed25519 {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

// True when `signature` (R || S) is a valid signature of `message` under the
// 32-byte `publicKey`. Wrong sizes are invalid.
bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// True when the 32 bytes are a key a signature may be checked under: the
// canonical encoding of a curve point (y below p, no sign on x = 0) whose
// multiple by 8 is not the identity. A key of small order verifies forged
// signatures (the identity key takes R = B, S = 1 for any message).
bool IsStrongPublicKey(std::string_view publicKey);

// The 32 key bytes of an Ed25519 public key in PEM form (SubjectPublicKeyInfo,
// "-----BEGIN PUBLIC KEY-----"); false for anything else.
bool PublicKeyFromPem(std::string_view pem, std::string* key);

}  // namespace platform::ed25519
