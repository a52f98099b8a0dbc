/*
 * Provides the system-independent half of release signing. The file digest is the generic hex
 * digest run with SHA-256. A signature check reads the PEM public key and refuses weak keys before
 * passing the raw key bytes to the given verifier. As a result, both the system's verifier and a
 * test's verifier only ever see keys that passed the same checks.
 */
#include "platform/signing.h"

#include "platform/ed25519.h"

namespace platform {

bool Sha256FileHex(const std::string& path, std::string* hex, uint64_t* size) {
  return FileHexDigest(Digest::Algorithm::kSha256, path, hex, size);
}

SignatureCheck CheckSignature(const std::string& publicPem, std::string_view message,
                              std::string_view signature) {
  return CheckSignatureWith(VerifyEd25519, publicPem, message, signature);
}

SignatureCheck CheckSignatureWith(Ed25519Verifier verify, const std::string& publicPem, std::string_view message,
                                  std::string_view signature) {
  std::string key;
  if (!ed25519::PublicKeyFromPem(publicPem, &key)) return SignatureCheck::kBadKey;
  // Refused here rather than left to the verifiers: they differ on such keys.
  if (!ed25519::IsStrongPublicKey(key)) return SignatureCheck::kRefusedKey;
  return verify(key, message, signature) ? SignatureCheck::kValid : SignatureCheck::kInvalid;
}

}  // namespace platform
