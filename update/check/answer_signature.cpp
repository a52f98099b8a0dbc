/*
 * Signs and checks update-check answers. The signed message is fixed text built from the edition,
 * needUpdate, version and issue time. The element is base64 of the 8-byte little-endian issue time
 * followed by a 64-byte signature. CheckSignedAnswer rebuilds the message from the offered values
 * and the element's time, verifies the signature, then the age. A per-edition registry value under
 * the local-machine hive records that signed answers were seen.
 */
#include "update/check/answer_signature.h"

#include "common/text/ascii.h"
#include "common/text/base64.h"
#include "platform/registry.h"
#include "platform/signing.h"

namespace update {
namespace {

constexpr size_t kTimeBytes = 8;
constexpr size_t kSignatureBytes = 64;
// Beside the release floor, under HKLM for the same reason.
constexpr char kSignedAnswersKey[] = "SOFTWARE\\Lumitrack\\Update\\SignedAnswers";

std::string TimeBytes(int64_t time) {
  std::string out;
  // Byte i holds bits 8i to 8i+7, lowest first; for example, time 0x0102 gives bytes 02 01 00 00
  // 00 00 00 00.
  for (size_t i = 0; i < kTimeBytes; ++i) out += static_cast<char>((static_cast<uint64_t>(time) >> (8 * i)) & 0xff);
  return out;
}

int64_t TimeFromBytes(const std::string& bytes) {
  uint64_t time = 0;
  // The unsigned char cast keeps bytes above 0x7f from sign-extending into the higher bits; the
  // caller has already ensured that at least 8 bytes exist.
  for (size_t i = 0; i < kTimeBytes; ++i) time |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return static_cast<int64_t>(time);
}

}  // namespace

std::string AnswerSigningMessage(const SignedAnswer& a) {
  return "lumitrack-check-answer/1\nedition=" + a.edition + "\nneedupdate=" + std::to_string(a.needUpdate) +
         "\nversion=" + a.version + "\nissued=" + std::to_string(a.issued) + "\n";
}

bool SignAnswer(const std::string& privatePem, const SignedAnswer& answer, std::string* elementText,
                std::string* error) {
  std::string signature;
  if (!platform::SignMessage(privatePem, AnswerSigningMessage(answer), &signature, error)) return false;
  *elementText = str::Base64Encode(TimeBytes(answer.issued) + signature);
  return true;
}

std::string CheckSignedAnswer(const std::string& publicPem, const SignedAnswer& offered,
                              const std::string& elementText, int64_t now, int64_t maxAgeSeconds) {
  if (str::Trim(elementText).empty()) return "the answer is not signed";
  std::optional<std::string> bytes = str::Base64Decode(str::Trim(elementText));
  // Exactly 72 bytes (8 of time and 64 of signature); anything else is rejected before the key is
  // read.
  if (!bytes || bytes->size() != kTimeBytes + kSignatureBytes) return "the answer's signature element is malformed";
  SignedAnswer signedValues = offered;
  // The time comes from the element, not from the offered answer, so it is covered by the
  // signature, and a replayed element keeps its old time.
  signedValues.issued = TimeFromBytes(*bytes);
  switch (platform::CheckSignature(publicPem, AnswerSigningMessage(signedValues), bytes->substr(kTimeBytes))) {
    case platform::SignatureCheck::kBadKey:
      return "the deployed public key cannot be read";
    case platform::SignatureCheck::kRefusedKey:
      return "the deployed public key is refused: not a canonical curve point, or a point of small order";
    case platform::SignatureCheck::kInvalid:
      return "the answer's signature does not match it";
    case platform::SignatureCheck::kValid:
      break;
  }
  // The age is in seconds: with the 14-day default (1,209,600 s), an age of 1,300,000 s fails and
  // is reported as 15 days by integer division.
  if (now - signedValues.issued > maxAgeSeconds) {
    return "the answer was issued " + std::to_string((now - signedValues.issued) / 86400) +
           " days ago, more than the " + std::to_string(maxAgeSeconds / 86400) + " allowed";
  }
  return {};
}

bool SignedAnswersRequired(const std::string& edition) {
  using namespace platform::registry;
  return ReadString(Hive::LocalMachine, kSignedAnswersKey, edition).value_or("") == "1";
}

bool RecordSignedAnswersSeen(const std::string& edition) {
  using namespace platform::registry;
  // Returns true without writing if the value is already recorded; otherwise the key is created
  // and "1" written, and both steps must succeed.
  if (SignedAnswersRequired(edition)) return true;
  return CreateKey(Hive::LocalMachine, kSignedAnswersKey) &&
         WriteString(Hive::LocalMachine, kSignedAnswersKey, edition, "1");
}

}  // namespace update
