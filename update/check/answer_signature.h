#pragma once
// Signed check answers, against a freeze: a network attacker who cannot forge
// a release can still answer "no update" forever, or replay an old answer.
// A server that holds the maker's key signs each answer with the time it was
// issued; an updater with the public key that has once seen a signed answer
// for its edition requires one from then on, no older than a bound.
#include <cstdint>
#include <string>

namespace update {

// The manifest element, placed after every other (readers that do not know it skip it).
inline constexpr char kAnswerSignatureElement[] = "AnswerSignature";
// How old a signed answer may be.
inline constexpr int64_t kSignedAnswerMaxAgeSeconds = 14 * 24 * 60 * 60;

struct SignedAnswer {
  std::string edition;  // the productid asked about
  int needUpdate = 0;
  std::string version;  // VersionCode; "" when no update is offered
  int64_t issued = 0;   // seconds since 1970, UTC
};

// The exact bytes that are signed.
std::string AnswerSigningMessage(const SignedAnswer& answer);

// The element text: base64 of the issue time (8 bytes, little-endian)
// followed by the 64-byte signature.
bool SignAnswer(const std::string& privatePem, const SignedAnswer& answer, std::string* elementText,
                std::string* error);

// Empty when the element signs `offered` (its issue time is taken from the
// element) and is at most maxAgeSeconds old at `now`; otherwise the reason.
std::string CheckSignedAnswer(const std::string& publicPem, const SignedAnswer& offered,
                              const std::string& elementText, int64_t now,
                              int64_t maxAgeSeconds = kSignedAnswerMaxAgeSeconds);

// Whether a signed answer was once accepted for `edition`, kept where only an
// administrator can write (HKLM), like the release floor.
bool SignedAnswersRequired(const std::string& edition);
bool RecordSignedAnswersSeen(const std::string& edition);

}  // namespace update
