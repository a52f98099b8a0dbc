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

enum class SignatureCheck { kValid, kInvalid, kBadKey };
SignatureCheck CheckSignature(const std::string& publicPem, std::string_view message,
                              std::string_view signature);

}  // namespace platform
