#pragma once
// The delta package: what a release changed since one earlier release of the
// same edition, as patches, whole files and a list that names every file the
// result must hold. The list is text, one record a line, LF-ended:
//
//   LTDL 1
//   edition <number>
//   from <a.b.c.d>
//   to <a.b.c.d>
//   <kind> <old SHA-256 or -> <new SHA-256> <new size> <path>
//
// kind "patch": the package holds patch/<path>, applied over the old file;
// "whole": the package holds file/<path> (old SHA-256 is "-");
// "same": nothing in the package, the old file must already be the new one.
// Hashes are lower-case hex, sizes decimal without leading zeros, the path
// (the rest of the line) relative and '/'-separated. Every listed file is
// checked, so an updater never keeps a local file the full package would
// have replaced.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace update {

inline constexpr char kDeltaListEntryName[] = "delta.list";
// The list's signature element text, when the release was signed.
inline constexpr char kDeltaSignatureEntryName[] = "delta.sig";
inline constexpr char kDeltaPatchPrefix[] = "patch/";
inline constexpr char kDeltaWholePrefix[] = "file/";
// Larger lists are refused before they are parsed.
inline constexpr std::size_t kDeltaListMaxBytes = 16u << 20;
// As many as a plain ZIP holds.
inline constexpr std::size_t kDeltaListMaxEntries = 0xFFFF;

// The manifest's elements offering a delta, placed after all others.
inline constexpr char kDeltaUrlElement[] = "DeltaUrl";
inline constexpr char kDeltaSizeElement[] = "DeltaSize";
inline constexpr char kDeltaCheckCodeElement[] = "DeltaCheckCode";  // MD5 of the delta package
inline constexpr char kDeltaFromVersionElement[] = "DeltaFromVersion";

enum class DeltaKind { kPatch, kWhole, kSame };

struct DeltaListEntry {
  DeltaKind kind = DeltaKind::kWhole;
  std::string oldSha256;  // empty for kWhole
  std::string newSha256;
  std::uint64_t newSize = 0;
  std::string path;

  // Where the package holds its content; empty for kSame.
  std::string PackageEntryName() const;
};

struct DeltaList {
  std::string edition;
  std::string fromVersion;
  std::string toVersion;
  std::vector<DeltaListEntry> entries;
};

// The package's file name beside the full one: "delta_from_<version>.zip".
std::string DeltaPackageFileName(const std::string& fromVersion);

// "a.b.c.d", four decimal numbers of at most 65535 each.
bool IsReleaseVersion(std::string_view text);

// The list's text, entries in the given order. False with the reason when the
// list would not read back (a bad path, hash or size, a duplicate).
bool WriteDeltaList(const DeltaList& list, std::string* text, std::string* error);

// Reads a list strictly: any line out of its shape, a path that is absolute,
// climbs out, holds a character or names a device Windows refuses, or
// collides with another (also as a folder, and ignoring ASCII case, as
// Windows does) is refused with its line number.
bool ReadDeltaList(std::string_view text, DeltaList* list, std::string* error);

}  // namespace update
