/*
 * Unpacks a ZIP package into a folder. FileSource lets ZipReader read the archive through an
 * already open PositionalFile. UnpackFrom opens the reader, makes the folder and then writes entry
 * after entry; the two UnpackInto overloads and Unpack differ only in how they get the handle and
 * the folder. A failure to open the archive or make the folder stops before anything is written,
 * while a failing entry only adds an UnpackResult problem and the loop goes on. Each file goes
 * through a StagedFile that is committed only after ZipReader::Extract has passed all its checks,
 * including the CRC. Unpack makes the folder fresh and resets the PackageEntries list, which
 * UnpackFrom then fills with each written file's size and SHA-256.
 */
#include "update/install/unpack.h"

#include "platform/digest.h"
#include "platform/folder_levels.h"
#include "platform/positional_file.h"
#include "platform/system_error.h"
#include "platform/staged_file.h"
#include "update/base/update_log.h"
#include "update/install/entry_name.h"
#include "update/install/package_entries.h"
#include "update/install/zip_reader.h"

namespace update {
namespace {

class FileSource : public ZipByteSource {
 public:
  // The size is taken once, here; an invalid handle records -1, which Size() reports as 0, so
  // Size() is never asked of a file that did not open.
  explicit FileSource(platform::PositionalFile& file) : file_(file), size_(file.valid() ? file.Size() : -1) {}
  std::uint64_t Size() const override { return size_ < 0 ? 0 : static_cast<std::uint64_t>(size_); }
  // Passed straight through; ZipReader::ReadFully compares the count returned with the count asked
  // for, so a short read counts as a failed read.
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    return file_.ReadAt(offset, data, size);
  }

 private:
  platform::PositionalFile& file_;
  const std::int64_t size_;
};

// "a/b/c.txt" gives "a/b", and "c.txt" gives "", so an entry at the top level needs no folder
// levels made for it.
std::string ParentOf(const std::string& relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Writes one file entry; false with the reason when it was not written. The
// SHA-256 of what was written goes to *sha256.
bool WriteFileEntry(ZipReader& reader, const ZipEntry& entry, const std::string& folder,
                    const std::string& relative, std::string* sha256, std::string* error) {
  // Missing parent levels are made below `folder`; when a level is a symbolic link, the test with
  // a linked "bin" expects the entries under it to fail rather than be written through the link.
  if (!platform::CreateFolderLevelsBelow(folder, ParentOf(relative), error)) return false;
  platform::StagedFile file = platform::StagedFile::Create(folder + "/" + relative, error);
  if (!file.valid()) return false;
  platform::Sha256 digest;
  // A symbolic-link entry's content is its target: it becomes a plain file
  // holding that text, never a link that could point anywhere.
  const bool extracted = reader.Extract(
      entry,
      [&](const std::uint8_t* data, std::size_t size, std::string* e) {
        // The digest sees exactly the bytes handed to the staged file, so the SHA-256 stored in
        // PackageEntries matches the file's content; it is discarded if extraction later fails.
        digest.Update(data, size);
        return file.Append(data, size, e);
      },
      error);
  // Commit runs only after Extract returned true, which includes the CRC and size checks. On any
  // earlier return the staged file is never committed, and the tests expect whatever was at the
  // name to stay and no ".~" name to be left behind.
  if (!extracted || !file.Commit(entry.Attributes(), entry.times, error)) return false;
  *sha256 = digest.HexDigest();
  return true;
}

// `notOpen`: why `package` is not open, when it is not.
int UnpackFrom(platform::PositionalFile& package, const std::string& notOpen, const std::string& packagePath,
               const std::string& folder, UnpackResult* result, PackageEntries* written) {
  // Without a caller's result, a local one takes the counts, so the code below can always write
  // through `r`; the reset makes a reused result describe only this run.
  UnpackResult scratch;
  UnpackResult& r = result ? *result : scratch;
  r = UnpackResult{};

  // This starts as the caller's reason the handle is not open, so an invalid handle reports that
  // text; otherwise Open replaces it with its own reason.
  std::string error = notOpen;
  FileSource source(package);
  ZipReader reader(source);
  // Open is not called on an invalid handle, so refused() stays false and the missing-file line is
  // logged. Returning here, before CreateFolderLevels, is why a missing, cut or refused archive
  // leaves no folder behind.
  if (!package.valid() || !reader.Open(&error)) {
    r.archiveError = error;
    r.archiveRefused = reader.refused();
    if (r.archiveRefused) {
      Log("ZIP文件不安全，拒绝解压：", packagePath + " (" + error + ")");
    } else {
      Log("ZIP文件不存在，路径：", packagePath);
    }
    return 0;
  }
  if (!platform::CreateFolderLevels(folder, &error)) {
    r.archiveError = "cannot make the folder " + folder + ": " + error;
    Log("解压目录无法创建：", folder);
    return 0;
  }

  for (const ZipEntry& entry : reader.entries()) {
    // An empty result means the name leaves nothing inside the folder; such an entry is marked
    // refused, unlike entries whose content fails.
    const std::string relative = SafeEntryName(entry.name);
    // Cleared for each entry, so a reason left by an earlier entry is never reported for this one.
    error.clear();
    bool refused = false;
    bool done = false;
    std::string sha256;
    if (relative.empty()) {
      refused = true;
      error = "its name leaves nothing inside the folder";
    } else if (entry.IsDirectory()) {
      // A symbolic-link entry is not a directory, so it takes the file branch and becomes a plain
      // file.
      done = platform::CreateFolderLevelsBelow(folder, relative, &error);
      if (done) ++r.foldersMade;
    } else {
      done = WriteFileEntry(reader, entry, folder, relative, &sha256, &error);
      if (done) ++r.filesWritten;
      // The listed size is the declared one, which Extract has already checked equals the bytes
      // written.
      if (done && written) written->Add(relative, entry.size, std::move(sha256));
    }
    if (!done) {
      r.problems.push_back({entry.name, error, refused});
      Log("解压文件失败：", entry.name + " (" + error + ")");
    }
  }
  // The counts play no part: an archive that opened and lists no entries yields 1.
  return r.complete() ? 1 : 0;
}

}  // namespace

std::string UnpackFolderFor(const std::string& packagePath) {
  const auto slash = packagePath.rfind('/');
  const auto dot = packagePath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return packagePath;
  return packagePath.substr(0, dot);
}

// When the open failed, openError becomes the system's text for it, and that text becomes
// archiveError.
int UnpackInto(const std::string& packagePath, const std::string& folder, UnpackResult* result) {
  int openError = 0;
  platform::PositionalFile package =
      platform::PositionalFile::Open(packagePath, platform::PositionalFile::Mode::ReadOnly, &openError);
  return UnpackFrom(package, platform::SystemErrorText(openError), packagePath, folder, result, nullptr);
}

int UnpackInto(platform::PositionalFile& package, const std::string& packagePath, const std::string& folder,
               UnpackResult* result, PackageEntries* written) {
  // The archive is read only through `package`, so a file renamed onto packagePath after it was
  // opened is not what gets unpacked.
  return UnpackFrom(package, "the archive is not open", packagePath, folder, result, written);
}

int Unpack(platform::PositionalFile& package, const std::string& packagePath, PackageEntries* written) {
  const std::string folder = UnpackFolderFor(packagePath);
  std::string error;
  // Runs before `*written` is touched, so on failure the caller's list is left as it was.
  if (!platform::CreateFreshFolder(folder, &error)) {
    Log("解压目录无法重新创建：", error);
    return 0;
  }
  *written = PackageEntries(folder + "/");
  return UnpackInto(package, packagePath, folder, nullptr, written);
}

}  // namespace update
