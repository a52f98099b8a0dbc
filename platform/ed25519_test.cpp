// The layer's own Ed25519 verifier and the system's release-signature check,
// on the same cases: where the system's cryptography has Ed25519 the two are
// separate implementations that must agree.
#include "platform/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text/base64.h"
#include "platform/signing.h"

namespace platform {
namespace {

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string PublicPem(const std::string& key) {
  return "-----BEGIN PUBLIC KEY-----\n" +
         str::Base64Encode(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + key) +
         "\n-----END PUBLIC KEY-----\n";
}

struct Vector {
  const char* name;
  std::string key, message, signature;
};

// RFC 8032, 7.1: TEST 1, 2, 3 and TEST SHA(abc).
std::vector<Vector> Rfc8032Vectors() {
  return {
      {"empty message", FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
       FromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
               "d25bf5f0595bbe24655141438e7a100b")},
      {"one byte", FromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), FromHex("72"),
       FromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
               "387b2eaeb4302aeeb00d291612bb0c00")},
      {"two bytes", FromHex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), FromHex("af82"),
       FromHex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
               "4a7c15e9716ed28dc027beceea1ec40a")},
  };
}

TEST(Ed25519, Rfc8032VectorsAndEveryAlteredPart) {
  for (const Vector& v : Rfc8032Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(ed25519::Verify(v.key, v.message, v.signature));
    EXPECT_EQ(CheckSignature(PublicPem(v.key), v.message, v.signature), SignatureCheck::kValid);

    std::string message = v.message + "x";
    EXPECT_FALSE(ed25519::Verify(v.key, message, v.signature));
    EXPECT_EQ(CheckSignature(PublicPem(v.key), message, v.signature), SignatureCheck::kInvalid);
    for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
      std::string signature = v.signature;
      signature[at] ^= 0x01;
      EXPECT_FALSE(ed25519::Verify(v.key, v.message, signature)) << "signature byte " << at;
      EXPECT_EQ(CheckSignature(PublicPem(v.key), v.message, signature), SignatureCheck::kInvalid) << at;
    }
    std::string key = v.key;
    key[5] ^= 0x40;
    EXPECT_FALSE(ed25519::Verify(key, v.message, v.signature));
    EXPECT_NE(CheckSignature(PublicPem(key), v.message, v.signature), SignatureCheck::kValid);
  }
}

// Adds the group order L to S (little-endian): the same signature spelled
// anew, which the RFC makes a verifier refuse.
std::string WithOrderAddedToS(std::string signature) {
  const std::string order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  int carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const int sum = static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    signature[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Ed25519, RefusesOtherSpellingsAndWrongSizes) {
  const Vector v = Rfc8032Vectors()[1];
  ASSERT_TRUE(ed25519::Verify(v.key, v.message, v.signature));
  const std::string malleable = WithOrderAddedToS(v.signature);
  EXPECT_FALSE(ed25519::Verify(v.key, v.message, malleable));
  EXPECT_EQ(CheckSignature(PublicPem(v.key), v.message, malleable), SignatureCheck::kInvalid);

  // The neutral point as a key: R = B with S = 1 satisfies the equation for
  // any message. Spelled canonically (y = 1) it is accepted; spelled as
  // y = p + 1 it must not be.
  const std::string neutral = FromHex("0100000000000000000000000000000000000000000000000000000000000000");
  const std::string nonCanonical = FromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const std::string baseAndOne = FromHex("5866666666666666666666666666666666666666666666666666666666666666") + neutral;
  EXPECT_TRUE(ed25519::Verify(neutral, "any message", baseAndOne));
  EXPECT_FALSE(ed25519::Verify(nonCanonical, "any message", baseAndOne));
  // A y with no x on the curve (y = 2 has none).
  std::string offCurve(32, '\0');
  offCurve[0] = 2;
  EXPECT_FALSE(ed25519::Verify(offCurve, v.message, v.signature));

  EXPECT_FALSE(ed25519::Verify(v.key.substr(1), v.message, v.signature));
  EXPECT_FALSE(ed25519::Verify(v.key, v.message, v.signature.substr(1)));
  EXPECT_EQ(CheckSignature(PublicPem(v.key), v.message, v.signature + "x"), SignatureCheck::kInvalid);
}

TEST(Ed25519, OnlyAnEd25519PublicKeyInPemIsAKey) {
  const Vector v = Rfc8032Vectors()[0];
  std::string key;
  ASSERT_TRUE(ed25519::PublicKeyFromPem(PublicPem(v.key), &key));
  EXPECT_EQ(key, v.key);
  std::string crlf = PublicPem(v.key);
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  ASSERT_TRUE(ed25519::PublicKeyFromPem(crlf, &key)) << "lines ended by CR LF";

  const std::string others[] = {
      "",
      "not a key",
      "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
      // An X25519 key: the same length, another algorithm.
      "-----BEGIN PUBLIC KEY-----\n" + str::Base64Encode(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x6e\x03\x21\x00", 12) + v.key) +
          "\n-----END PUBLIC KEY-----\n",
      "-----BEGIN PUBLIC KEY-----\n" + str::Base64Encode(v.key) + "\n-----END PUBLIC KEY-----\n",
  };
  for (const std::string& pem : others) {
    EXPECT_FALSE(ed25519::PublicKeyFromPem(pem, &key)) << pem;
    EXPECT_EQ(CheckSignature(pem, v.message, v.signature), SignatureCheck::kBadKey) << pem;
  }
}

}  // namespace
}  // namespace platform
