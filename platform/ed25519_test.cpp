// The layer's own Ed25519 verifier and the system's release-signature check,
// on the same cases: where the system's cryptography has Ed25519 the two are
// separate implementations that must agree.
#include "platform/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text/base64.h"
#include "platform/signing.h"

namespace platform {

void PrintTo(SignatureCheck check, std::ostream* out) {
  static const char* const kNames[] = {"valid", "invalid", "bad key", "refused key"};
  *out << kNames[static_cast<int>(check)];
}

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

// RFC 8032, 7.1: TEST 1, 2, 3 and TEST 1024.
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
      {"1023 bytes", FromHex("278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e"), FromHex(
      "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23f"
      "b1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a4432826bf58c"
      "941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a82"
      "1a579116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
      "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53"
      "f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
      "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c8759"
      "d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
      "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22"
      "f04d83d1255dc51addd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8"
      "fcffead94f3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb"
      "038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
      "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d371459867"
      "80fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1"
      "b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a4"
      "3dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
      "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fd"
      "e7cb68606937380db2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
      "c60c905c15fc910840b94c00a0b9d0"),
       FromHex("0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b"
               "5e8fcd4f681e30a6ac00a9704a188a03")},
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
  // any message. The bare verifier takes it spelled canonically (y = 1; the
  // key checks before it refuse that), never spelled as y = p + 1.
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

// Crafted keys and signatures through every verifier the layer has, each
// behind the key checks that CheckSignature makes: the system's (libcrypto
// where the system has Ed25519) and our own. Both must answer alike.
TEST(Ed25519, CraftedVectorsGetOneAnswerFromEveryVerifier) {
  const Vector test1024 = Rfc8032Vectors()[3];
  const std::string r1024 = test1024.signature.substr(0, 32), s1024 = test1024.signature.substr(32);
  std::string topBitSet = test1024.signature;
  topBitSet[63] = static_cast<char>(topBitSet[63] | 0x80);
  const std::string order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // R = B, S = 1: [S]B - [k]A = R for every message when [k]A is the identity.
  const std::string baseAndOne = FromHex("5866666666666666666666666666666666666666666666666666666666666666"
                                         "0100000000000000000000000000000000000000000000000000000000000000");
  // T, a point of order 8; the mixed-order key is [a]B + T and both its R
  // are [r]B + T: the first with k = 7 (mod 8), so that -[k]T = T and the
  // plain equation holds, the second with another k, so that it holds only
  // when both sides are multiplied by 8. The key of order 8 is T itself,
  // signed with R = [r]B, S = r and a k divisible by 8.
  const std::string order8 = FromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  const std::string mixedKey = FromHex("8953208dc2484731c9f56546718cc50023e601ab8449d0459b4243d0ca461877");
  const std::string mixedMessage = "mixed-order key and R";

  struct Case {
    const char* name;
    std::string key, message, signature;
    SignatureCheck expected;
  } cases[] = {
      {"TEST 1024", test1024.key, test1024.message, test1024.signature, SignatureCheck::kValid},
      {"S = L", test1024.key, test1024.message, r1024 + order, SignatureCheck::kInvalid},
      {"S + L", test1024.key, test1024.message, WithOrderAddedToS(test1024.signature), SignatureCheck::kInvalid},
      {"S with its top bit set", test1024.key, test1024.message, topBitSet, SignatureCheck::kInvalid},
      {"identity key (y = 1), R = B, S = 1", FromHex("0100000000000000000000000000000000000000000000000000000000000000"),
       "any message", baseAndOne, SignatureCheck::kRefusedKey},
      {"identity key spelled y = p + 1", FromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       "any message", baseAndOne, SignatureCheck::kRefusedKey},
      {"identity key spelled with negative zero",
       FromHex("0100000000000000000000000000000000000000000000000000000000000080"), "any message", baseAndOne,
       SignatureCheck::kRefusedKey},
      {"key of order 8", order8, "order-8 key",
       FromHex("54ff2cfad903a10276e8cfe9474cc1ef44c0b6e9cdc69047ae66d80bbf49bc2e"
               "6583fd98e490586a72be58c318de7f31ebc694b9db3cd9da722d7df7d7a9260c"),
       SignatureCheck::kRefusedKey},
      {"key off the curve (y = 2)", FromHex("0200000000000000000000000000000000000000000000000000000000000000"),
       test1024.message, test1024.signature, SignatureCheck::kRefusedKey},
      {"mixed-order key and R", mixedKey, mixedMessage,
       FromHex("c681925b0ede4cb79792af30bf8e06091e10cce85e9af45c82c2d7a3b5b09a28"
               "0258d2fb9279a167e6ed63310ea40130615319573f3be1e490893d676a6b2c08"),
       SignatureCheck::kValid},
      {"mixed-order key and R, valid only times 8", mixedKey, mixedMessage,
       FromHex("186ed2bdbd1a36f6437c5168b0221914018ea4f32a1c3fcd1c1794d64fbd596e"
               "7e22f746bfcad11f0c6fca6cf17a2ea3bceb0732c1b4e80b31174fe00f3e090e"),
       SignatureCheck::kInvalid},
  };
  const struct {
    const char* name;
    Ed25519Verifier verify;
  } verifiers[] = {{"the system's", VerifyEd25519}, {"our own", ed25519::Verify}};
  for (const auto& verifier : verifiers) {
    for (const Case& c : cases) {
      EXPECT_EQ(CheckSignatureWith(verifier.verify, PublicPem(c.key), c.message, c.signature), c.expected)
          << c.name << ", " << verifier.name << " verifier";
    }
  }
  // The release check itself goes through the key checks.
  EXPECT_EQ(CheckSignature(PublicPem(cases[4].key), "any message", baseAndOne), SignatureCheck::kRefusedKey);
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
