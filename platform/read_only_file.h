#pragma once
// A file opened for reading only, read at explicit offsets (an archive that
// the user may not write to). Move-only; the owner closes it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class ReadOnlyFile {
 public:
  // Invalid, with the system's reason in *error, when it cannot be opened.
  static ReadOnlyFile Open(const std::string& path, std::string* error = nullptr);

  ReadOnlyFile() = default;
  bool valid() const { return static_cast<bool>(fd_); }

  // Reads up to `size` bytes at `offset`: the count read (short only at the
  // end of the file), or -1.
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const;
  // The size, or -1.
  std::int64_t Size() const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// The system's text for an error number ("Permission denied").
std::string SystemErrorText(int error);

}  // namespace platform
