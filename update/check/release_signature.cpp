/*
 * Signs and checks releases and delta lists, and keeps a per-edition floor version in HKLM.
 * SignRelease signs ReleaseSigningMessage and packs the 32 digest bytes and the 64-byte signature
 * into one base64 element. CheckSignedRelease decodes that element, puts its digest into the
 * message, verifies the signature, then compares the version with the installed one and the
 * package's size and SHA-256 with the signed values. Delta lists use the same element layout over
 * a different message. SignedReleaseBaseline yields the higher of the installed version and the
 * floor RecordSignedFloor keeps.
 */
#include "update/check/release_signature.h"

#include "common/text/ascii.h"
#include "common/text/base64.h"
#include "platform/registry.h"
#include "platform/signing.h"

namespace update {
namespace {

constexpr size_t kDigestBytes = 32;
constexpr size_t kSignatureBytes = 64;

// Each pair of hex digits becomes one byte; the callers here pass a 64-digit digest, which yields
// the 32 bytes the element expects.
std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// High nibble then low nibble in lower case, e.g. byte 0x5a gives "5a", the form IsSha256Hex
// accepts.
std::string BytesToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool IsSha256Hex(const std::string& hex) {
  if (hex.size() != kDigestBytes * 2) return false;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Dotted decimal versions part by part, missing parts 0: <0, 0, >0.
int CompareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    unsigned long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + static_cast<unsigned>(a[i++] - '0');
    while (j < b.size() && b[j] != '.') y = y * 10 + static_cast<unsigned>(b[j++] - '0');
    if (x != y) return x < y ? -1 : 1;
    // Steps past each side's dot; an index already past its end just reads the remaining parts as
    // 0.
    ++i, ++j;
  }
  return 0;
}

bool IsVersion(const std::string& text) {
  // Digits and single dots only, at most 64 characters, no dot first or last; since the last
  // character is no dot, text[k + 1] stays in range whenever c is a dot.
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.size() > 64) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '.' ? text[k + 1] == '.' : (c < '0' || c > '9')) return false;
  }
  return true;
}

std::string EncodeReleaseSignature(const std::string& sha256Hex, const std::string& signature) {
  return str::Base64Encode(HexToBytes(sha256Hex) + signature);
}

bool DecodeReleaseSignature(const std::string& text, std::string* sha256Hex, std::string* signature) {
  // Surrounding whitespace is trimmed first; any decoded length other than 96 bytes counts as
  // malformed.
  std::optional<std::string> bytes = str::Base64Decode(str::Trim(text));
  if (!bytes || bytes->size() != kDigestBytes + kSignatureBytes) return false;
  *sha256Hex = BytesToHex(bytes->substr(0, kDigestBytes));
  *signature = bytes->substr(kDigestBytes);
  return true;
}

}  // namespace

std::string ReleaseSigningMessage(const SignedRelease& r) {
  return "lumitrack-release/1\nedition=" + r.edition + "\nversion=" + r.version +
         "\nupdatetype=" + std::to_string(r.updateType) + "\nsize=" + std::to_string(r.size) +
         "\nsha256=" + r.sha256 + "\nfile=" + r.fileName + "\n";
}

bool SignRelease(const std::string& privatePem, const SignedRelease& release, std::string* elementText,
                 std::string* error) {
  // Checked before signing because HexToBytes would otherwise pack a value of the wrong length
  // into the element.
  if (!IsSha256Hex(release.sha256)) {
    *error = "the package digest is not a SHA-256";
    return false;
  }
  std::string signature;
  if (!platform::SignMessage(privatePem, ReleaseSigningMessage(release), &signature, error)) return false;
  *elementText = EncodeReleaseSignature(release.sha256, signature);
  return true;
}

std::string DeltaListSigningMessage(const std::string& listSha256) {
  return "lumitrack-delta-list/1\nsha256=" + listSha256 + "\n";
}

namespace {

std::string Sha256Hex(const std::string& bytes) {
  platform::Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

// kValid gives the empty string, the same value the check functions return on success.
std::string SignatureCheckProblem(platform::SignatureCheck check, const char* what) {
  switch (check) {
    case platform::SignatureCheck::kBadKey:
      return "the deployed public key cannot be read";
    case platform::SignatureCheck::kRefusedKey:
      return "the deployed public key is refused: not a canonical curve point, or a point of small order";
    case platform::SignatureCheck::kInvalid:
      return std::string("the signature does not match the ") + what;
    case platform::SignatureCheck::kValid:
      break;
  }
  return {};
}

}  // namespace

bool SignDeltaList(const std::string& privatePem, const std::string& listText, std::string* elementText,
                   std::string* error) {
  const std::string sha256 = Sha256Hex(listText);
  std::string signature;
  if (!platform::SignMessage(privatePem, DeltaListSigningMessage(sha256), &signature, error)) return false;
  *elementText = EncodeReleaseSignature(sha256, signature);
  return true;
}

std::string CheckSignedDeltaList(const std::string& publicPem, const std::string& listText,
                                 const std::string& elementText) {
  std::string signedSha256, signature;
  // The signature is verified over the digest taken from the element, and only then is that digest
  // compared with the list's own, so an edited list fails on the last step.
  if (str::Trim(elementText).empty()) return "the delta list is not signed";
  if (!DecodeReleaseSignature(elementText, &signedSha256, &signature)) return "the delta list's signature is malformed";
  const platform::SignatureCheck check =
      platform::CheckSignature(publicPem, DeltaListSigningMessage(signedSha256), signature);
  if (check != platform::SignatureCheck::kValid) return SignatureCheckProblem(check, "delta list");
  if (Sha256Hex(listText) != signedSha256) return "the delta list's SHA-256 differs from the signed one";
  return {};
}

namespace {
// Under HKLM, so that a user without administrator rights cannot lower it.
constexpr char kSignedFloorKey[] = "SOFTWARE\\Lumitrack\\Update\\SignedReleases";
}  // namespace

std::string ReadSignedFloor(const std::string& edition) {
  using namespace platform::registry;
  // A missing value or one that is not a version reads as "", meaning no floor.
  const std::string floor = ReadString(Hive::LocalMachine, kSignedFloorKey, edition).value_or("");
  return IsVersion(floor) ? floor : "";
}

bool RecordSignedFloor(const std::string& edition, const std::string& version) {
  using namespace platform::registry;
  if (!IsVersion(version)) return false;
  const std::string floor = ReadSignedFloor(edition);
  if (!floor.empty() && CompareVersions(floor, version) >= 0) return true;
  return CreateKey(Hive::LocalMachine, kSignedFloorKey) &&
         WriteString(Hive::LocalMachine, kSignedFloorKey, edition, version);
}

std::string SignedReleaseBaseline(const std::string& edition, const std::string& installedVersion) {
  if (!IsVersion(installedVersion)) return "";
  const std::string floor = ReadSignedFloor(edition);
  return !floor.empty() && CompareVersions(floor, installedVersion) > 0 ? floor : installedVersion;
}

std::string CheckSignedRelease(const std::string& publicPem, const SignedRelease& offered,
                               const std::string& elementText, const std::string& packagePath,
                               const std::string& installedVersion) {
  std::string sha256;
  uint64_t size = 0;
  // An unreadable package is refused like one that differs, after the other checks.
  if (!platform::Sha256FileHex(packagePath, &sha256, &size)) sha256.clear();
  return CheckSignedRelease(publicPem, offered, elementText, sha256, size, installedVersion);
}

std::string CheckSignedRelease(const std::string& publicPem, const SignedRelease& offered,
                               const std::string& elementText, const std::string& packageSha256,
                               uint64_t packageSize, const std::string& installedVersion) {
  // The copy's sha256 is overwritten from the element, so the manifest's own digest never enters
  // the signed message.
  SignedRelease signedValues = offered;
  std::string signature;
  // Checks run in order: element present, decodable, signature valid, installed version known,
  // offered version newer, package readable, size equal, digest equal; the first one that fails
  // gives the reason.
  if (str::Trim(elementText).empty()) return "the release is not signed";
  if (!DecodeReleaseSignature(elementText, &signedValues.sha256, &signature)) {
    return "the signature element is malformed";
  }
  const platform::SignatureCheck check =
      platform::CheckSignature(publicPem, ReleaseSigningMessage(signedValues), signature);
  if (check != platform::SignatureCheck::kValid) return SignatureCheckProblem(check, "release");
  if (installedVersion.empty()) return "the installed version cannot be read";
  if (!IsVersion(offered.version) || !IsVersion(installedVersion) ||
      CompareVersions(offered.version, installedVersion) <= 0) {
    return "the signed version " + offered.version + " is not newer than the installed " + installedVersion;
  }
  if (packageSha256.empty()) return "the package cannot be read";
  // Size is part of the signed message, so after the signature holds, offered.size is the signed
  // size.
  if (packageSize != offered.size) {
    return "the package has " + std::to_string(packageSize) + " bytes, the signed size is " +
           std::to_string(offered.size);
  }
  if (packageSha256 != signedValues.sha256) return "the package's SHA-256 differs from the signed one";
  return {};
}

std::string UrlFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace update
