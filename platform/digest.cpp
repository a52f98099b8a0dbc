/*
 * Finishes digests once and caches their bytes, renders them as hex, and feeds files to digests in
 * blocks, by path through ReadFileBlocks or from an open PositionalFile by offset.
 */
#include "platform/digest.h"

#include <utility>
#include <vector>

#include "platform/file_blocks.h"
#include "platform/positional_file.h"

namespace platform {

std::string Digest::Bytes() {
  // Finishing is attempted only while no bytes are cached.
  if (bytes_.empty()) FinishBytes(&bytes_);
  return bytes_;
}

std::string Digest::HexDigest() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  const std::string bytes = Bytes();
  hex.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    // The high nibble comes first: 0xA7 gives "a7".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

bool FileHexDigest(Digest::Algorithm algorithm, const std::string& path, std::string* hex, uint64_t* size,
                   size_t blockSize) {
  Digest digest(algorithm);
  uint64_t total = 0;
  BlockRead read = ReadFileBlocks(path, blockSize, [&](const char* data, size_t n) {
    digest.Update(data, n);
    total += n;
    return true;
  });
  if (read != BlockRead::kDone) return false;
  std::string text = digest.HexDigest();
  // Empty text means the digest could not be computed.
  if (text.empty()) return false;
  *hex = std::move(text);
  if (size) *size = total;
  return true;
}

bool DigestOpenFile(PositionalFile& file, std::initializer_list<Digest*> digests, uint64_t* size,
                    size_t blockSize) {
  // A zero block size becomes 1, so every read can still make progress.
  std::vector<char> block(blockSize == 0 ? 1 : blockSize);
  uint64_t offset = 0;
  for (;;) {
    const int64_t n = file.ReadAt(offset, block.data(), block.size());
    // A negative count is a failed read, and zero is the end of the file.
    if (n < 0) return false;
    if (n == 0) break;
    for (Digest* digest : digests) digest->Update(block.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  if (size) *size = offset;
  return true;
}

}  // namespace platform
