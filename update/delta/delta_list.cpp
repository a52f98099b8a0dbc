/*
 * Parses and writes the text list of a delta package. ReadDeltaList checks the magic line and then
 * three header lines in fixed order through TakeHeader. It parses each later line with
 * EntryProblem, which splits off four space-separated fields and keeps the rest of the line as the
 * path, so paths may hold spaces. PathProblem vets each path, and Folded case-folds it into two
 * sets, so no path can repeat or be both a file and a parent folder of another. WriteDeltaList
 * builds the text and then reads it back with the same reader, so writer and reader keep one set
 * of rules.
 */
#include "update/delta/delta_list.h"

#include <set>

#include "update/delta/patch_format.h"

namespace update {
namespace {

constexpr std::string_view kMagicLine = "LTDL 1";
constexpr std::size_t kSha256HexSize = 64;
constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxEditionDigits = 9;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lower-case only, with 'A' to 'F' refused, so each hash has one spelling and the plain string
// comparisons of old and new hashes in EntryProblem mean hash equality.
bool IsSha256Hex(std::string_view text) {
  if (text.size() != kSha256HexSize) return false;
  for (char c : text) {
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

bool ParseSize(std::string_view text, std::uint64_t* size) {
  // At most 19 digits keeps value * 10 + digit inside 64 bits, since nineteen nines is below 2^64.
  // A leading zero is refused so each size has one spelling, while a lone "0" passes.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Values above kPatchMaxFileSize are refused even when they fit in 64 bits.
  if (value > kPatchMaxFileSize) return false;
  *size = value;
  return true;
}

bool IsEdition(std::string_view text) {
  // Up to nine digits; unlike sizes, leading zeros are not refused here.
  if (text.empty() || text.size() > kMaxEditionDigits) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// CON, NUL, COM1, … open the device on Windows, whatever follows a dot.
bool IsDeviceName(std::string_view piece) {
  // Only the part before the first dot counts, so "nul.txt" and "COM1.tar.gz" both yield a device
  // stem. With no dot, find gives npos and substr keeps the whole piece.
  std::string stem(piece.substr(0, piece.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Only COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" pass.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Relative, '/'-separated, staying inside its folder on both systems: no
// empty, "." or ".." piece, no backslash, drive colon, control character or
// character Windows refuses in names, no piece ending in a dot or space
// (Windows drops them, so two names would meet in one file).
std::string PathProblem(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.size() > kMaxPathBytes) return "a path longer than " + std::to_string(kMaxPathBytes) + " bytes";
  // Bytes are taken as unsigned, so UTF-8 bytes above 0x7F pass and only C0 controls and DEL are
  // refused.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return "a control character in the path";
    if (std::string_view("\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return "the character '" + std::string(1, static_cast<char>(c)) + "' in the path";
    }
  }
  if (path.front() == '/') return "an absolute path";
  std::size_t start = 0;
  // The <= lets the loop visit the piece after a trailing slash: "bin/" yields "bin" and then an
  // empty piece at start 4, which is refused. After the last piece, end is size and start becomes
  // size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (piece.empty()) return "an empty path piece";
    if (piece == "." || piece == "..") return "a \".\" or \"..\" path piece";
    if (piece.back() == '.' || piece.back() == ' ') return "a path piece ending in a dot or space";
    if (IsDeviceName(piece)) return "a path piece naming a device";
    start = end + 1;
  }
  return {};
}

// ASCII-only lower-casing, used as the key for collision checks; the stored path keeps its case.
std::string Folded(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Cuts the next space-separated field off `rest`.
std::string_view TakeField(std::string_view* rest) {
  const std::size_t space = rest->find(' ');
  const std::string_view field = rest->substr(0, space);
  // With no space left, the whole rest is the field and rest becomes empty, so missing fields come
  // out empty and fail their own checks.
  rest->remove_prefix(space == std::string_view::npos ? rest->size() : space + 1);
  return field;
}

const char* KindName(DeltaKind kind) {
  switch (kind) {
    case DeltaKind::kPatch: return "patch";
    case DeltaKind::kWhole: return "whole";
    case DeltaKind::kSame: return "same";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// Returns an empty string and a filled entry, or the first problem found; kind and newSize may
// already be set on failure, but ReadDeltaList then drops the entry.
std::string EntryProblem(std::string_view line, DeltaListEntry* entry) {
  std::string_view rest = line;
  const std::string_view kind = TakeField(&rest);
  const std::string_view oldHash = TakeField(&rest);
  const std::string_view newHash = TakeField(&rest);
  const std::string_view size = TakeField(&rest);
  if (kind == "patch") entry->kind = DeltaKind::kPatch;
  else if (kind == "whole") entry->kind = DeltaKind::kWhole;
  else if (kind == "same") entry->kind = DeltaKind::kSame;
  else return "an unknown kind \"" + std::string(kind) + "\"";
  // For whole the old field must be exactly "-", and for the other kinds a real hash, so "patch -"
  // fails here.
  if (entry->kind == DeltaKind::kWhole ? oldHash != "-" : !IsSha256Hex(oldHash)) return "a bad old SHA-256";
  if (!IsSha256Hex(newHash)) return "a bad new SHA-256";
  if (entry->kind == DeltaKind::kPatch && oldHash == newHash) return "a patch whose old and new SHA-256 agree";
  if (entry->kind == DeltaKind::kSame && oldHash != newHash) return "a same file whose SHA-256s differ";
  if (!ParseSize(size, &entry->newSize)) return "a bad size";
  // The path is everything after the size field, spaces included: "10 a b/c d.dll" leaves "a b/c
  // d.dll".
  if (std::string problem = PathProblem(rest); !problem.empty()) return problem;
  // Whole entries keep an empty old hash, which the writer turns back into "-".
  entry->oldSha256 = entry->kind == DeltaKind::kWhole ? std::string() : std::string(oldHash);
  entry->newSha256 = std::string(newHash);
  entry->path = std::string(rest);
  return {};
}

// Takes one header line "<key> <value>".
bool TakeHeader(std::string_view* rest, std::string_view key, std::string_view* value) {
  const std::size_t end = rest->find('\n');
  if (end == std::string_view::npos) return false;
  const std::string_view line = rest->substr(0, end);
  // The key must be followed by a space and at least one byte, so "edition" alone or "editionx 7"
  // fails; the value itself is checked by the caller.
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return false;
  *value = line.substr(key.size() + 1);
  rest->remove_prefix(end + 1);
  return true;
}

}  // namespace

// The package name is the prefix plus the list path.
std::string DeltaListEntry::PackageEntryName() const {
  switch (kind) {
    case DeltaKind::kPatch: return kDeltaPatchPrefix + path;
    case DeltaKind::kWhole: return kDeltaWholePrefix + path;
    case DeltaKind::kSame: break;
  }
  return {};
}

std::string DeltaPackageFileName(const std::string& fromVersion) { return "delta_from_" + fromVersion + ".zip"; }

bool IsReleaseVersion(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  // The <= lets a trailing dot produce an empty last part, which is refused, as is a leading dot's
  // empty first part.
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    // At most five digits keeps value small before the 65535 check; leading zeros pass, so "00003"
    // counts as 3.
    if (part.empty() || part.size() > 5) return false;
    unsigned value = 0;
    for (char c : part) {
      if (!IsDigit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The pre-increment refuses a fifth part as soon as it appears.
    if (value > 65535 || ++parts > 4) return false;
    start = end + 1;
  }
  return parts == 4;
}

bool WriteDeltaList(const DeltaList& list, std::string* text, std::string* error) {
  // Edition and versions go in as given; the read-back below refuses bad ones.
  std::string out = std::string(kMagicLine) + "\nedition " + list.edition + "\nfrom " + list.fromVersion +
                    "\nto " + list.toVersion + "\n";
  for (const DeltaListEntry& e : list.entries) {
    out += std::string(KindName(e.kind)) + " " + (e.kind == DeltaKind::kWhole ? "-" : e.oldSha256) + " " +
           e.newSha256 + " " + std::to_string(e.newSize) + " " + e.path + "\n";
  }
  // What cannot be read back is not written.
  DeltaList check;
  // Parsing the output into a throwaway list reports each error with the line number the reader
  // would give; *text is left untouched on failure.
  if (!ReadDeltaList(out, &check, error)) return false;
  *text = std::move(out);
  return true;
}

bool ReadDeltaList(std::string_view text, DeltaList* list, std::string* error) {
  auto fail = [error](const std::string& why) {
    *error = "delta list: " + why;
    return false;
  };
  if (text.size() > kDeltaListMaxBytes) return fail("larger than " + std::to_string(kDeltaListMaxBytes) + " bytes");
  // Empty text passes this check and then fails the magic line test.
  if (!text.empty() && text.back() != '\n') return fail("the last line does not end");
  // A CR anywhere is refused, so a CRLF file fails as a whole.
  if (text.find('\r') != std::string_view::npos) return fail("a carriage return");
  std::string_view rest = text;
  if (!rest.starts_with(std::string(kMagicLine) + "\n")) return fail("not a delta list of version 1");
  rest.remove_prefix(kMagicLine.size() + 1);
  // The list is built aside and moved into *list only at the end, so a refused list leaves the
  // caller's list unchanged.
  DeltaList out;
  std::string_view edition, from, to;
  if (!TakeHeader(&rest, "edition", &edition) || !IsEdition(edition)) return fail("line 2 is no edition");
  if (!TakeHeader(&rest, "from", &from) || !IsReleaseVersion(from)) return fail("line 3 is no from version");
  if (!TakeHeader(&rest, "to", &to) || !IsReleaseVersion(to)) return fail("line 4 is no to version");
  out.edition = edition;
  out.fromVersion = from;
  out.toVersion = to;
  std::set<std::string> files, folders;
  for (std::size_t lineNumber = 5; !rest.empty(); ++lineNumber) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Checked before a line is parsed, so the limit counts entries already accepted.
    if (out.entries.size() == kDeltaListMaxEntries) return fail(where + "more than " +
                                                                std::to_string(kDeltaListMaxEntries) + " files");
    DeltaListEntry entry;
    if (std::string problem = EntryProblem(line, &entry); !problem.empty()) return fail(where + problem);
    // A path may not repeat, nor be a file and a folder at once.
    const std::string folded = Folded(entry.path);
    if (files.count(folded) || folders.count(folded)) return fail(where + "the path is listed twice: " + entry.path);
    // Each prefix up to a slash is a folder: "bin/sub/a.dll" adds "bin" and "bin/sub". A listed
    // file at any of them is refused, and a later file named "bin" meets the folder set in the
    // check above.
    for (std::size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
      const std::string folder = folded.substr(0, slash);
      if (files.count(folder)) return fail(where + "the path lies below a listed file: " + entry.path);
      folders.insert(folder);
    }
    files.insert(folded);
    out.entries.push_back(std::move(entry));
  }
  *list = std::move(out);
  return true;
}

}  // namespace update
