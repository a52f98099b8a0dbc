// Release signatures on a system whose cryptography has no Ed25519: checks
// with the layer's own verifier. Keys are made and releases signed by the
// publishing tool, which does not run here.
#include "platform/ed25519.h"
#include "platform/signing.h"

namespace platform {

bool GenerateSigningKeyPair(SigningKeyPair*) { return false; }

bool SignMessage(const std::string&, std::string_view, std::string*, std::string* error) {
  *error = "signing is not available on this system; releases are signed where they are published";
  return false;
}

bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  return ed25519::Verify(publicKey, message, signature);
}

}  // namespace platform
