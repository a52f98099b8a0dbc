// libFuzzer entry for the program-file version reader: any bytes, held in an
// in-memory file, read as a Windows or native program. A reader that answers
// must have taken its numbers from the bytes it was given, and one that
// refuses leaves the caller's record alone.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/positional_file.h"
#include "platform/unique_fd.h"
#include "platform/version_info.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// One in-memory file for the whole run, rewritten for every input.
class InputFile {
 public:
  InputFile() : memory_(memfd_create("version_info_fuzz", MFD_CLOEXEC)) {
    Require(static_cast<bool>(memory_));
    path_ = "/proc/self/fd/" + std::to_string(memory_.get());
    file_ = platform::PositionalFile::Open(path_, platform::PositionalFile::Mode::CreateEmpty);
    Require(file_.valid());
  }

  const std::string& Hold(const uint8_t* data, size_t size) {
    Require(file_.Truncate(0) && (size == 0 || file_.WriteAt(0, data, size)));
    return path_;
  }

 private:
  platform::UniqueFd memory_;
  std::string path_;
  platform::PositionalFile file_;
};

// The record as it is stored: four little-endian 32-bit words, file MS/LS
// then product MS/LS, each word's high half first in the quad.
std::string StoredWords(const platform::FileVersionInfo& info) {
  std::string bytes;
  for (const platform::VersionQuad* quad : {&info.file, &info.product}) {
    for (int half = 0; half < 2; ++half) {
      const uint32_t word = uint32_t(quad->part[half * 2]) << 16 | quad->part[half * 2 + 1];
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(word >> shift));
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile input;
  const std::string& path = input.Hold(data, size);

  const platform::FileVersionInfo sentinel{{{0xA5A5, 0x5A5A, 0xA5A5, 0x5A5A}}, {{0x5A5A, 0xA5A5, 0x5A5A, 0xA5A5}}};
  platform::FileVersionInfo info = sentinel;
  if (!platform::ReadFileVersionInfo(path, &info)) {
    Require(std::memcmp(&info, &sentinel, sizeof info) == 0);
    return 0;
  }
  const std::string words = StoredWords(info);
  Require(memmem(data, size, words.data(), words.size()) != nullptr);
  Require(!platform::FormatVersion(info.file).empty());

  platform::FileVersionInfo again = sentinel;
  Require(platform::ReadFileVersionInfo(path, &again) && std::memcmp(&again, &info, sizeof info) == 0);
  return 0;
}
