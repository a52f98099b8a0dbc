#pragma once
// Release signatures: SHA-256 digests (platform/digest.h) and Ed25519 keys,
// signatures and checks.
// Keys travel as PEM text (PKCS#8 private key, SubjectPublicKeyInfo public key).
// Where the system has no Ed25519 (Windows) only checks are made: making keys
// and signing answer false there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace platform {

// Reads the file in blocks, never whole; counts its bytes into *size when
// asked. False when it cannot be read.
bool Sha256FileHex(const std::string& path, std::string* hex, uint64_t* size = nullptr);

struct SigningKeyPair {
  std::string privatePem;
  std::string publicPem;
};
bool GenerateSigningKeyPair(SigningKeyPair* pair);

// The 64-byte Ed25519 signature of `message`. False (with *error set) when the
// key is not an Ed25519 private key.
bool SignMessage(const std::string& privatePem, std::string_view message, std::string* signature,
                 std::string* error);

// kBadKey: no Ed25519 public key in PEM form. kRefusedKey: a key no release
// may hold under: not a canonical encoding of a curve point, or a point of
// small order (that one verifies forged signatures of any message).
enum class SignatureCheck { kValid, kInvalid, kBadKey, kRefusedKey };
SignatureCheck CheckSignature(const std::string& publicPem, std::string_view message,
                              std::string_view signature);

// A bare check of a signature under 32 raw key bytes.
using Ed25519Verifier = bool (*)(std::string_view publicKey, std::string_view message,
                                 std::string_view signature);
// The system's: libcrypto's here, the layer's own (ed25519::Verify) where the
// system has no Ed25519. It refuses no key: CheckSignature does that first.
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);
// CheckSignature over the given verifier: the keys are read and refused in
// this one place whichever verifier then checks (tests run each of them).
SignatureCheck CheckSignatureWith(Ed25519Verifier verify, const std::string& publicPem, std::string_view message,
                                  std::string_view signature);

}  // namespace platform
