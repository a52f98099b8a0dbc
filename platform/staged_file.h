#pragma once
// A new file written in full beside its final name and put in place only when
// complete: a failed write never leaves a torn file, nor destroys the file it
// was to replace. Move-only; an uncommitted file is removed by its owner.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The attributes a Windows file carries, set as they are on Windows. On other
// systems read-only clears the write bits, and hidden, system and archive have
// no equivalent; the permission bits have none on Windows.
struct FileAttributes {
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  bool archive = false;
  // Owner/group/others permission bits (0755), when the source kept them.
  std::optional<std::uint32_t> permissions;
};

struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;
};

struct FileTimes {
  std::optional<FileTime> modified;
  std::optional<FileTime> accessed;  // the modification time when absent
  std::optional<FileTime> created;   // kept where the file system records it
};

class StagedFile {
 public:
  // Starts an empty file that will become `path`; its folder must exist.
  // Invalid, with the reason in *error, on failure.
  static StagedFile Create(const std::string& path, std::string* error);

  StagedFile() = default;
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;

  bool valid() const { return static_cast<bool>(fd_); }
  bool Append(const void* data, std::size_t size, std::string* error);
  // Sets the attributes and times, then puts the file at its name, replacing
  // a file there (a symbolic link there is replaced, never followed).
  bool Commit(const FileAttributes& attributes, const FileTimes& times, std::string* error);

 private:
  void Discard();

  UniqueFd fd_;
  std::string path_;
  std::string temporary_;
};

}  // namespace platform
