#pragma once
// The files a package's archive listed, as they were written into the unpack
// folder: each one's size and SHA-256, taken from the checked package's bytes
// while they were written. The unpack folder lies where programs with the
// user's rights can write, so a file of it is used (copied, staged, started)
// only when the archive listed it, and only right after its bytes were found
// to be these again, through a handle that keeps them from changing until the
// use is over (platform::PositionalFile::Mode::ReadOnlyPinned). SHA-256, not
// the archive's CRC-32: whoever swaps a file can match a CRC-32 at will.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/positional_file.h"
#include "platform/process.h"

namespace update {

// Logged, with the file, when a refused file of the package stops the install.
inline constexpr char kChangedPackageLine[] = "更新包文件被改动，停止安装：";

// A file of the unpack folder, checked. While the object lives the file is
// held open, so what was checked is what is used.
struct CheckedFile {
  enum class Verdict {
    kGood,      // listed, and its bytes are the package's
    kUnlisted,  // the archive did not list it: never used
    kChanged,   // listed, but missing, unreadable or not the package's bytes: refused
  };
  Verdict verdict = Verdict::kUnlisted;
  std::string path;
  std::string reason;             // why it is not good
  platform::PositionalFile file;  // open when good

  bool good() const { return verdict == Verdict::kGood; }
  // The path to read or start it by while this object lives: it leads to
  // the checked bytes whatever has become of `path` since.
  std::string ReadPath() const { return file.OpenedPath(); }
};

class PackageEntries {
 public:
  // `folder`: the unpack folder, ending with '/'.
  explicit PackageEntries(std::string folder = "");

  const std::string& folder() const { return folder_; }

  // A file entry written at folder() + `relative` ('/'-separated). Names are
  // matched ignoring ASCII case, as Windows finds files (a program of the
  // package is looked for as "Setup.exe" whatever case the archive gives);
  // a later entry of the same name replaces it, as its file did there.
  void Add(const std::string& relative, std::uint64_t size, std::string sha256Hex);

  // True when `path` is a file the archive listed.
  bool Lists(const std::string& path) const;
  // True when `folder` (ending with '/') holds a file the archive listed.
  bool ListsFolder(const std::string& folder) const;

  // Opens `path` (ReadOnlyPinned) and checks it against its entry. A
  // refusal, and an unlisted file that is there, get a log line.
  CheckedFile Check(const std::string& path) const;
  // The same without the log line, for a check made ahead of the file's use
  // on another thread; LogVerdict() writes it when the file's turn comes.
  CheckedFile CheckQuietly(const std::string& path) const;
  static void LogVerdict(const CheckedFile& checked);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::string sha256;
  };
  // The name below folder_, or "" when `path` is not below it.
  std::string RelativeName(const std::string& path) const;

  std::string folder_;
  std::map<std::string, Entry> files_;
};

// A program at the top of the unpack folder that the installer starts
// (Setup.exe, update_before.exe, update_after.exe), checked and held open
// until it is started.
class PackageProgram {
 public:
  PackageProgram(const PackageEntries& package, const std::string& fileName);

  // False when the archive did not list it (a file put there anyway is
  // never started).
  bool listed() const { return checked_.verdict != CheckedFile::Verdict::kUnlisted; }
  // Listed, but its bytes are not the package's: never started.
  bool refused() const { return checked_.verdict == CheckedFile::Verdict::kChanged; }
  const std::string& path() const { return checked_.path; }

  // Starts it from the checked file in `workDir` ("" keeps ours). Null, with
  // the reason in *error, when it was not listed, was refused or did not start.
  std::unique_ptr<platform::Process> Start(const std::string& arguments, const std::string& workDir,
                                           platform::ShowWindow show, std::string* error = nullptr) const;

 private:
  CheckedFile checked_;
};

}  // namespace update
