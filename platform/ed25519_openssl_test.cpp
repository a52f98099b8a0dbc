// The layer's own verifier against signatures the system's cryptography
// makes: fresh keys, messages of many lengths, one bit altered anywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/ed25519.h"
#include "platform/signing.h"

namespace platform {
namespace {

// Each of the 24 rounds makes a fresh key pair and signs a random message with the system, then
// checks it with the layer's own verifier.
TEST(Ed25519, AgreesWithTheSystemOnFreshSignatures) {
  // A fixed seed repeats the message lengths, contents and altered bits on every run; only the
  // keys change.
  std::mt19937 pick(20261213);
  for (int round = 0; round < 24; ++round) {
    SigningKeyPair pair;
    ASSERT_TRUE(GenerateSigningKeyPair(&pair));
    std::string key;
    ASSERT_TRUE(ed25519::PublicKeyFromPem(pair.publicPem, &key));
    // Lengths run from 0 to 299 bytes, so an empty message can come up.
    std::string message(pick() % 300, '\0');
    for (char& c : message) c = static_cast<char>(pick());
    std::string signature, error;
    ASSERT_TRUE(SignMessage(pair.privatePem, message, &signature, &error)) << error;
    EXPECT_TRUE(ed25519::Verify(key, message, signature)) << "round " << round;

    // Message and signature are joined so that the flipped bit can land in either. A 10-byte
    // message gives 74 bytes and 592 bit positions, and bit 85 falls in byte 10, the signature's
    // first byte.
    std::string altered = message + signature;
    const size_t bit = pick() % (altered.size() * 8);
    altered[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    const std::string alteredMessage = altered.substr(0, message.size());
    const std::string alteredSignature = altered.substr(message.size());
    EXPECT_FALSE(ed25519::Verify(key, alteredMessage, alteredSignature)) << "round " << round << " bit " << bit;
    // The system's check, with the same key, must refuse the same altered pair.
    EXPECT_EQ(CheckSignature(pair.publicPem, alteredMessage, alteredSignature), SignatureCheck::kInvalid);
  }
}

}  // namespace
}  // namespace platform
