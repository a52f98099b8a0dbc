/*
 * Reads a regular file on Windows in blocks. The handle is opened for all kinds of sharing, and it
 * is refused when it is not a disk file or is a folder. Each block is filled until it is full or
 * the file ends, then handed to the callback. A block shorter than blockSize ends the read.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/file_blocks.h"
#include "platform/unique_fd.h"
#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {

BlockRead ReadFileBlocks(const std::string& path, std::size_t blockSize,
                         const std::function<bool(const char*, std::size_t)>& onBlock) {
  // Folders open too (backup semantics), so that the type is checked on the
  // open handle itself and nothing can be swapped in between.
  UniqueFd file(windows::FromHandle(CreateFileW(windows::WidePath(path).c_str(), GENERIC_READ,
                                                windows::kShareAll, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file) return BlockRead::kOpenFailed;
  const HANDLE handle = windows::ToHandle(file.get());
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and character devices report other file types and stop here, before any read.
  if (GetFileType(handle) != FILE_TYPE_DISK) return BlockRead::kNotRegular;
  if (!GetFileInformationByHandle(handle, &info)) return BlockRead::kOpenFailed;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return BlockRead::kNotRegular;

  // A blockSize of 0 becomes 1 so that every pass can make progress.
  std::vector<char> block(blockSize > 0 ? blockSize : 1);
  for (;;) {
    std::size_t filled = 0;
    while (filled < block.size()) {
      const std::size_t want = block.size() - filled;
      DWORD got = 0;
      // Each call is capped at kMaxCallBytes, because ReadFile takes a DWORD count.
      if (!ReadFile(handle, block.data() + filled, static_cast<DWORD>(std::min(want, windows::kMaxCallBytes)), &got,
                    nullptr))
        return BlockRead::kReadFailed;
      if (got == 0) break;
      filled += got;
    }
    if (filled > 0 && !onBlock(block.data(), filled)) return BlockRead::kStopped;
    if (filled < block.size()) return BlockRead::kDone;
  }
}

}  // namespace platform
