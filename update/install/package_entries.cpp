/*
 * Keeps each listed file's size and SHA-256 under its lower-cased name below the unpack folder. A
 * check opens a path pinned read-only, compares it with its entry, and keeps the handle open only
 * when it matches, so the bytes checked are the bytes used. Logging is separate from checking, so
 * checks can run ahead and be logged when each file's turn comes. PackageProgram checks a
 * top-level program when it is constructed and later starts it from that held handle.
 */
#include "update/install/package_entries.h"

#include "common/text/ascii.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/system_error.h"
#include "update/base/update_log.h"

namespace update {
namespace {

// Why the open file is not the entry's bytes; "" when it is.
std::string Difference(platform::PositionalFile& file, std::uint64_t size, const std::string& sha256) {
  // The size is compared first, so a file of the wrong length is refused without hashing; a
  // negative Size also refuses. 23 bytes against 5 gives "it has 23 bytes, the package's 5".
  const std::int64_t now = file.Size();
  if (now < 0 || static_cast<std::uint64_t>(now) != size) {
    return "it has " + std::to_string(now) + " bytes, the package's " + std::to_string(size);
  }
  platform::Sha256 digest;
  if (!platform::DigestOpenFile(file, {&digest})) return "it cannot be read";
  // The hex digest is compared as text with the value Add stored.
  if (digest.HexDigest() != sha256) return "its bytes are not the package's (SHA-256 differs)";
  return "";
}

}  // namespace

PackageEntries::PackageEntries(std::string folder) : folder_(std::move(folder)) {}

void PackageEntries::Add(const std::string& relative, std::uint64_t size, std::string sha256Hex) {
  // The lowered key makes "Setup.exe" and "SETUP.EXE" one entry, and a later Add overwrites the
  // earlier one.
  files_[str::AsciiLower(relative)] = Entry{size, std::move(sha256Hex)};
}

std::string PackageEntries::RelativeName(const std::string& path) const {
  // The folder prefix must match exactly and the path must be strictly longer than it; only the
  // rest is lowered. "" never counts as listed.
  if (folder_.empty() || path.size() <= folder_.size() || path.compare(0, folder_.size(), folder_) != 0) return "";
  return str::AsciiLower(path.substr(folder_.size()));
}

bool PackageEntries::Lists(const std::string& path) const {
  const std::string relative = RelativeName(path);
  return !relative.empty() && files_.count(relative) != 0;
}

bool PackageEntries::ListsFolder(const std::string& folder) const {
  const std::string relative = RelativeName(folder);
  if (relative.empty() || relative.back() != '/') return false;
  // The names are sorted: the first one at or after the prefix tells.
  const auto at = files_.lower_bound(relative);
  // With "sub/b.txt" listed, "sub/" lands on it and matches; "su/" also lands there but its first
  // three characters differ, so the answer is false.
  return at != files_.end() && at->first.compare(0, relative.size(), relative) == 0;
}

CheckedFile PackageEntries::Check(const std::string& path) const {
  CheckedFile checked = CheckQuietly(path);
  LogVerdict(checked);
  return checked;
}

CheckedFile PackageEntries::CheckQuietly(const std::string& path) const {
  CheckedFile checked;
  checked.path = path;
  const std::string relative = RelativeName(path);
  // An unlisted path is never opened.
  const auto entry = relative.empty() ? files_.end() : files_.find(relative);
  if (entry == files_.end()) {
    checked.verdict = CheckedFile::Verdict::kUnlisted;
    checked.reason = "the package does not list it";
    return checked;
  }
  int openError = 0;
  // Pinned, the bytes cannot change until this CheckedFile is released.
  checked.file = platform::PositionalFile::Open(path, platform::PositionalFile::Mode::ReadOnlyPinned, &openError);
  checked.reason = checked.file.valid() ? Difference(checked.file, entry->second.size, entry->second.sha256)
                                        : "it cannot be opened: " + platform::SystemErrorText(openError);
  if (checked.reason.empty()) {
    checked.verdict = CheckedFile::Verdict::kGood;
    return checked;
  }
  checked.verdict = CheckedFile::Verdict::kChanged;
  // On refusal the handle is dropped, so only a good result carries an open file.
  checked.file = {};
  return checked;
}

void PackageEntries::LogVerdict(const CheckedFile& checked) {
  // An unlisted file is logged only when it exists, so looking for an absent optional program
  // writes no line.
  if (checked.verdict == CheckedFile::Verdict::kUnlisted && platform::FileExists(checked.path))
    Log("不在更新包内，不使用：", checked.path);
  if (checked.verdict == CheckedFile::Verdict::kChanged)
    Log("文件与更新包不符，不使用：", checked.path + " (" + checked.reason + ")");
}

PackageProgram::PackageProgram(const PackageEntries& package, const std::string& fileName)
    : checked_(package.Check(package.folder() + fileName)) {}

std::unique_ptr<platform::Process> PackageProgram::Start(const std::string& arguments, const std::string& workDir,
                                                         platform::ShowWindow show, std::string* error) const {
  if (!checked_.good()) {
    if (error) *error = checked_.path + ": " + checked_.reason;
    return nullptr;
  }
  platform::StartOptions options;
  // The process starts from the held, checked image rather than reopening the path, so a file
  // swapped after the check is never run.
  options.image = &checked_.file;
  return platform::StartProcess(checked_.path, arguments, workDir, show, options, error);
}

}  // namespace update
