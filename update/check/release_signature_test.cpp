#include "update/check/release_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/text/base64.h"
#include "platform/file_io.h"
#include "platform/signing.h"
#include "platform/testing/temp_folder.h"
#include "update/check/answer_signature.h"

namespace update {
namespace {

class ReleaseSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = platform::testing::CreateTempFolder("release_signature");
    ASSERT_FALSE(folder_.empty());
    package_ = folder_ + "/update_3.1.0.0.zip";
    // 100000 'p' bytes plus "end" make 100003 bytes, the size release_ carries below.
    ASSERT_TRUE(platform::WriteFileAtomically(package_, std::string(100000, 'p') + "end"));
    ASSERT_TRUE(platform::GenerateSigningKeyPair(&maker_));
    ASSERT_TRUE(platform::GenerateSigningKeyPair(&stranger_));
    // sha256 starts empty and is filled from the file next, so the signed digest is the package's
    // own.
    release_ = {"2", "3.1.0.0", 1, 100003, "", "update_3.1.0.0.zip"};
    ASSERT_TRUE(platform::Sha256FileHex(package_, &release_.sha256));
    std::string error;
    ASSERT_TRUE(SignRelease(maker_.privatePem, release_, &element_, &error)) << error;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_, package_, element_;
  platform::SigningKeyPair maker_, stranger_;
  SignedRelease release_;
};

TEST_F(ReleaseSignatureTest, TheSignedReleaseHoldsAndEveryTamperedVariantIsRefusedWithItsReason) {
  EXPECT_EQ(CheckSignedRelease(maker_.publicPem, release_, element_, package_, "3.0.0.1"), "");

  std::string otherEdition;
  SignedRelease forEdition3 = release_;
  forEdition3.edition = "3";
  std::string error;
  // Same key and digest but edition "3", so the element decodes yet does not verify against the
  // message for edition "2".
  ASSERT_TRUE(SignRelease(maker_.privatePem, forEdition3, &otherEdition, &error));
  std::string strangerSigned;
  ASSERT_TRUE(SignRelease(stranger_.privatePem, release_, &strangerSigned, &error));
  // A deployed key of the identity point, with a signature (R = B, S = 1)
  // that it takes for every message, forged by whoever wrote the key.
  const std::string identityKey =
      "-----BEGIN PUBLIC KEY-----\n" +
      str::Base64Encode(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00\x01", 13) +
                        std::string(31, '\0')) +
      "\n-----END PUBLIC KEY-----\n";
  std::string forged;
  // The element layout comes first: the package's 32 digest bytes, then the 64 bytes appended
  // below.
  for (size_t i = 0; i < release_.sha256.size(); i += 2) {
    forged += static_cast<char>(std::stoi(release_.sha256.substr(i, 2), nullptr, 16));
  }
  // 1 + 31 + 1 + 31 bytes make the 64 the decoder requires, so the refusal comes from the key
  // check, not from decoding.
  forged += std::string("\x58", 1) + std::string(31, '\x66') + std::string("\x01", 1) + std::string(31, '\0');

  struct Case {
    const char* name;
    // Each lambda gets the per-case copies by reference and changes only what its row names.
    std::function<void(SignedRelease&, std::string& element, std::string& installed, std::string& key)> tamper;
    std::string reason;
  } cases[] = {
      {"unsigned", [](auto&, auto& e, auto&, auto&) { e = ""; }, "the release is not signed"},
      {"truncated signature", [](auto&, auto& e, auto&, auto&) { e.resize(e.size() - 8); },
       "the signature element is malformed"},
      {"other edition's signature", [&](auto&, auto& e, auto&, auto&) { e = otherEdition; },
       "the signature does not match the release"},
      {"wrong key", [&](auto&, auto& e, auto&, auto&) { e = strangerSigned; },
       "the signature does not match the release"},
      {"version swapped", [](auto& r, auto&, auto&, auto&) { r.version = "3.2.0.0"; },
       "the signature does not match the release"},
      {"update type swapped", [](auto& r, auto&, auto&, auto&) { r.updateType = 0; },
       "the signature does not match the release"},
      {"size swapped", [](auto& r, auto&, auto&, auto&) { r.size = 5; }, "the signature does not match the release"},
      {"file name swapped", [](auto& r, auto&, auto&, auto&) { r.fileName = "update_3.0.0.0.zip"; },
       "the signature does not match the release"},
      {"replayed old release", [](auto&, auto&, auto& installed, auto&) { installed = "3.1.0.0"; },
       "the signed version 3.1.0.0 is not newer than the installed 3.1.0.0"},
      {"installed version unreadable", [](auto&, auto&, auto& installed, auto&) { installed = ""; },
       "the installed version cannot be read"},
      {"unreadable key", [](auto&, auto&, auto&, auto& key) { key = "not a key"; },
       "the deployed public key cannot be read"},
      {"identity key with a forged signature",
       [&](auto&, auto& e, auto&, auto& key) {
         key = identityKey;
         e = str::Base64Encode(forged);
       },
       "the deployed public key is refused: not a canonical curve point, or a point of small order"},
  };
  // Fresh copies each round keep one row's change from carrying into the next; the reasons also
  // show check order, e.g. an unreadable key fails before any version check.
  for (const Case& c : cases) {
    SignedRelease offered = release_;
    std::string element = element_, installed = "3.0.0.1", key = maker_.publicPem;
    c.tamper(offered, element, installed, key);
    EXPECT_EQ(CheckSignedRelease(key, offered, element, package_, installed), c.reason) << c.name;
  }
}

TEST_F(ReleaseSignatureTest, APackageThatDiffersFromTheSignedOneIsRefused) {
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(package_, &bytes));
  // Flipping one bit keeps the size at 100003, so only the digest comparison can refuse.
  bytes[50000] ^= 1;
  ASSERT_TRUE(platform::WriteFileAtomically(package_, bytes));
  EXPECT_EQ(CheckSignedRelease(maker_.publicPem, release_, element_, package_, "3.0.0.1"),
            "the package's SHA-256 differs from the signed one");
  // One extra byte makes 100004, and size is compared before the digest.
  ASSERT_TRUE(platform::WriteFileAtomically(package_, bytes + "x"));
  EXPECT_EQ(CheckSignedRelease(maker_.publicPem, release_, element_, package_, "3.0.0.1"),
            "the package has 100004 bytes, the signed size is 100003");
  // A missing file leaves an empty digest, reported only after the signature and version checks
  // pass.
  EXPECT_EQ(CheckSignedRelease(maker_.publicPem, release_, element_, folder_ + "/missing.zip", "3.0.0.1"),
            "the package cannot be read");
}

TEST(ReleaseSignature, UrlFileNameIsTheLastPathPiece) {
  EXPECT_EQ(UrlFileName("http://h/packages/2/3.1.0.0/update_3.1.0.0.zip?x=1"), "update_3.1.0.0.zip");
  EXPECT_EQ(UrlFileName("ftp://h/a\\b.zip"), "b.zip");
  EXPECT_EQ(UrlFileName("plain.zip"), "plain.zip");
}

TEST(AnswerSignature, ASignedAnswerHoldsOnlyForWhatWasSignedAndOnlyWhileFresh) {
  platform::SigningKeyPair maker, stranger;
  ASSERT_TRUE(platform::GenerateSigningKeyPair(&maker));
  ASSERT_TRUE(platform::GenerateSigningKeyPair(&stranger));
  // Times in seconds; with 86400 a day, 13 days pass and 15 exceed the 14 allowed.
  constexpr int64_t kIssued = 1'800'000'000;
  constexpr int64_t kDay = 86400;
  const SignedAnswer answer{"2", 1, "3.1.0.0", kIssued};
  std::string element, strangerSigned, error;
  ASSERT_TRUE(SignAnswer(maker.privatePem, answer, &element, &error)) << error;
  ASSERT_TRUE(SignAnswer(stranger.privatePem, answer, &strangerSigned, &error)) << error;
  struct Case {
    const char* name;
    std::function<void(SignedAnswer&, std::string& element, int64_t& now)> change;
    std::string reason;
  } cases[] = {
      {"as signed, an hour later", [](auto&, auto&, auto& now) { now += 3600; }, ""},
      {"thirteen days later", [](auto&, auto&, auto& now) { now += 13 * kDay; }, ""},
      {"fifteen days later", [](auto&, auto&, auto& now) { now += 15 * kDay; },
       "the answer was issued 15 days ago, more than the 14 allowed"},
      {"unsigned", [](auto&, auto& e, auto&) { e = ""; }, "the answer is not signed"},
      {"truncated", [](auto&, auto& e, auto&) { e.resize(e.size() - 8); },
       "the answer's signature element is malformed"},
      {"another key", [&](auto&, auto& e, auto&) { e = strangerSigned; }, "the answer's signature does not match it"},
      {"\"no update\" in place of the offer", [](auto& a, auto&, auto&) { a.needUpdate = 0, a.version = ""; },
       "the answer's signature does not match it"},
      {"another version", [](auto& a, auto&, auto&) { a.version = "3.0.9.0"; },
       "the answer's signature does not match it"},
      {"another edition", [](auto& a, auto&, auto&) { a.edition = "3"; }, "the answer's signature does not match it"},
  };
  for (const Case& c : cases) {
    SignedAnswer offered = answer;
    // The check must take the issue time from the element, not from these values.
    offered.issued = 0;  // the element carries it
    std::string text = element;
    int64_t now = kIssued;
    c.change(offered, text, now);
    EXPECT_EQ(CheckSignedAnswer(maker.publicPem, offered, text, now), c.reason) << c.name;
  }
  // A later issue time written into the element breaks its signature.
  std::optional<std::string> bytes = str::Base64Decode(element);
  ASSERT_TRUE(bytes);
  (*bytes)[0] ^= 1;
  EXPECT_EQ(CheckSignedAnswer(maker.publicPem, {"2", 1, "3.1.0.0", 0}, str::Base64Encode(*bytes), kIssued),
            "the answer's signature does not match it");
}

}  // namespace
}  // namespace update
