#pragma once
// Signed releases. A maker signs, with an Ed25519 key, one message that binds
// every value an attacker could swap between releases; the manifest carries
// the package's SHA-256 and that signature in one added element. An updater
// with the maker's public key deployed beside it refuses any release whose
// signature, package or version does not hold.
#include <cstdint>
#include <string>

namespace update {

// The manifest element, placed after the others (readers that do not know it skip it).
inline constexpr char kReleaseSignatureElement[] = "ReleaseSignature";
// The public key's file name beside the updater.
inline constexpr char kReleasePublicKeyFile[] = "release_signing.pub";

struct SignedRelease {
  std::string edition;   // product id
  std::string version;   // "a.b.c.d"
  int updateType = 0;
  uint64_t size = 0;     // package bytes
  std::string sha256;    // package SHA-256, lower-case hex
  std::string fileName;  // package file name, as the download URL ends
};

// The exact bytes that are signed.
std::string ReleaseSigningMessage(const SignedRelease& release);

// Signs a release with a PEM private key into the element text: base64 of the
// package's 32-byte SHA-256 followed by the 64-byte signature.
bool SignRelease(const std::string& privatePem, const SignedRelease& release, std::string* elementText,
                 std::string* error);

// What the updater checks once the package is on disk. `offered` holds the
// manifest's values (sha256 is ignored: it comes from the element). Empty
// answer: the release holds; otherwise the reason it is refused.
std::string CheckSignedRelease(const std::string& publicPem, const SignedRelease& offered,
                               const std::string& elementText, const std::string& packagePath,
                               const std::string& installedVersion);
// The same for a package whose SHA-256 (lower-case hex) and size were taken
// already, from the handle it is then unpacked from.
std::string CheckSignedRelease(const std::string& publicPem, const SignedRelease& offered,
                               const std::string& elementText, const std::string& packageSha256,
                               uint64_t packageSize, const std::string& installedVersion);

// A delta package's list (update/delta/delta_list.h), signed with the
// release's key. The list names its edition and versions and every file's
// SHA-256, so signing its bytes binds all the delta produces; the message
// differs from a release's, so neither signature passes for the other.
std::string DeltaListSigningMessage(const std::string& listSha256);
// The element text as for a release: base64 of the list's SHA-256 and the signature.
bool SignDeltaList(const std::string& privatePem, const std::string& listText, std::string* elementText,
                   std::string* error);
// Empty: `listText` is the list that was signed; otherwise the reason. The
// caller still checks that the list is for its edition and versions.
std::string CheckSignedDeltaList(const std::string& publicPem, const std::string& listText,
                                 const std::string& elementText);

// The highest version ever installed from a signed release of `edition`, kept
// where only an administrator can write (HKLM): "" when none was recorded.
std::string ReadSignedFloor(const std::string& edition);
// Records `version` as the floor unless a higher one is recorded.
bool RecordSignedFloor(const std::string& edition, const std::string& version);
// What a signed release must be newer than: the installed version or the
// floor, whichever is higher; "" when the installed version is not a version,
// which refuses every signed release.
std::string SignedReleaseBaseline(const std::string& edition, const std::string& installedVersion);

// The file name at the end of a URL ("…/update_3.1.0.0.zip" → "update_3.1.0.0.zip").
std::string UrlFileName(const std::string& url);

}  // namespace update
