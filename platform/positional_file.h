#pragma once
// A file read and written at explicit offsets, so that several threads can
// write disjoint ranges of one file through one object without a shared
// position. Move-only; the descriptor is closed when the owner goes away.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class PositionalFile {
 public:
  enum class Mode {
    CreateEmpty,   // create, or truncate an existing file
    OpenAlways,    // keep the existing content, create when missing
    OpenExisting,  // fail when missing
    ReadOnly,      // existing, for reading only (writes fail)
    // An existing regular file, for reading only, held so that what is read
    // through it is what is used later: on Windows it is shared for reading
    // only, so while it is open nobody writes, deletes or renames it (nor a
    // folder above it), and it cannot be opened while a writer holds it. On
    // Linux, which has no share modes, it stays the same file whatever
    // happens to its name; a writer with our own rights is not kept out
    // there, but such a program could trace ours anyway.
    ReadOnlyPinned,
  };

  // Read and write access but for ReadOnly. Invalid, with the system's error in *error, on failure.
  static PositionalFile Open(const std::string& path, Mode mode, int* error = nullptr);

  PositionalFile() = default;

  bool valid() const { return static_cast<bool>(fd_); }

  // Writes every byte at `offset`; false on any failure (some may be written).
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Reads up to `size` bytes at `offset`: the count read (short at the end of
  // the file), or -1.
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size);
  // The current size, or -1.
  std::int64_t Size() const;
  bool Truncate(std::uint64_t size);

  // A path that leads to this very file while it stays open, whatever became
  // of the name it was opened by: /proc/<pid>/fd/<n> here (for this process
  // and the programs it starts), its final path, links resolved, on Windows
  // (which a ReadOnlyPinned file keeps from being renamed). Starting or
  // loading it by this path runs the bytes that were read. Empty on failure.
  std::string OpenedPath() const;

 private:
  explicit PositionalFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace platform
