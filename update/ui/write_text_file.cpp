/*
 * Writes text to a file in one of two ways. Without append it replaces the whole file through
 * platform::WriteFileAtomically. With append it opens a positional file in OpenAlways mode, which
 * creates a missing file, and writes the text at the file's current size.
 */
#include "update/ui/write_text_file.h"

#include "platform/file_io.h"
#include "platform/positional_file.h"
#include "update/base/update_log.h"

namespace update {

bool WriteTextFile(const std::string& text, const std::string& path, bool append) {
  if (!append) {
    if (!platform::WriteFileAtomically(path, text)) return false;
    Log("写入html文件成功");
    return true;
  }
  platform::PositionalFile file =
      platform::PositionalFile::Open(path, platform::PositionalFile::Mode::OpenAlways);
  if (!file.valid()) return false;
  Log("写入html文件成功");
  const std::int64_t end = file.Size();
  // A negative size fails the call. For a 5-byte file the text is written starting at offset 5,
  // right after the old content.
  return end >= 0 && file.WriteAt(static_cast<std::uint64_t>(end), text.data(), text.size());
}

}  // namespace update
