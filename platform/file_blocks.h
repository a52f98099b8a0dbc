#pragma once
// Reading a whole regular file in blocks, for work that must be able to stop
// part-way (a digest of a large package while its watch is switched off).
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

enum class BlockRead {
  kDone,        // every byte was handed over
  kStopped,     // onBlock answered false
  kNotRegular,  // a named pipe, device, folder or socket: nothing was read
  kOpenFailed,  // missing, or access denied
  kReadFailed,  // a read failed part-way
};

// Opens path (following links) read-only without waiting on it, checks on the
// open descriptor that it is a regular file, then hands its content to
// onBlock in blocks of blockSize bytes (the last may be shorter; an empty
// file gives none). onBlock answers false to stop.
BlockRead ReadFileBlocks(const std::string& path, std::size_t blockSize,
                         const std::function<bool(const char* data, std::size_t size)>& onBlock);

}  // namespace platform
