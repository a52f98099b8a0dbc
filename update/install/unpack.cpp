#include "update/install/unpack.h"

#include "platform/folder_levels.h"
#include "platform/positional_file.h"
#include "platform/system_error.h"
#include "platform/staged_file.h"
#include "update/base/update_log.h"
#include "update/install/entry_name.h"
#include "update/install/zip_reader.h"

namespace update {
namespace {

class FileSource : public ZipByteSource {
 public:
  explicit FileSource(platform::PositionalFile& file) : file_(file), size_(file.Size()) {}
  std::uint64_t Size() const override { return size_ < 0 ? 0 : static_cast<std::uint64_t>(size_); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    return file_.ReadAt(offset, data, size);
  }

 private:
  platform::PositionalFile& file_;
  const std::int64_t size_;
};

std::string ParentOf(const std::string& relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Writes one file entry; false with the reason when it was not written.
bool WriteFileEntry(ZipReader& reader, const ZipEntry& entry, const std::string& folder,
                    const std::string& relative, std::string* error) {
  if (!platform::CreateFolderLevelsBelow(folder, ParentOf(relative), error)) return false;
  platform::StagedFile file = platform::StagedFile::Create(folder + "/" + relative, error);
  if (!file.valid()) return false;
  // A symbolic-link entry's content is its target: it becomes a plain file
  // holding that text, never a link that could point anywhere.
  const bool extracted = reader.Extract(
      entry, [&](const std::uint8_t* data, std::size_t size, std::string* e) { return file.Append(data, size, e); },
      error);
  return extracted && file.Commit(entry.Attributes(), entry.times, error);
}

}  // namespace

std::string UnpackFolderFor(const std::string& packagePath) {
  const auto slash = packagePath.rfind('/');
  const auto dot = packagePath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return packagePath;
  return packagePath.substr(0, dot);
}

int UnpackInto(const std::string& packagePath, const std::string& folder, UnpackResult* result) {
  UnpackResult scratch;
  UnpackResult& r = result ? *result : scratch;
  r = UnpackResult{};

  std::string error;
  int openError = 0;
  platform::PositionalFile file =
      platform::PositionalFile::Open(packagePath, platform::PositionalFile::Mode::ReadOnly, &openError);
  if (!file.valid()) error = platform::SystemErrorText(openError);
  FileSource source(file);
  ZipReader reader(source);
  if (!file.valid() || !reader.Open(&error)) {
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
    const std::string relative = SafeEntryName(entry.name);
    error.clear();
    bool refused = false;
    bool written = false;
    if (relative.empty()) {
      refused = true;
      error = "its name leaves nothing inside the folder";
    } else if (entry.IsDirectory()) {
      written = platform::CreateFolderLevelsBelow(folder, relative, &error);
      if (written) ++r.foldersMade;
    } else {
      written = WriteFileEntry(reader, entry, folder, relative, &error);
      if (written) ++r.filesWritten;
    }
    if (!written) {
      r.problems.push_back({entry.name, error, refused});
      Log("解压文件失败：", entry.name + " (" + error + ")");
    }
  }
  return r.complete() ? 1 : 0;
}

int Unpack(const std::string& packagePath) { return UnpackInto(packagePath, UnpackFolderFor(packagePath)); }

}  // namespace update
