// libFuzzer entry for the ZIP reader: open any bytes as an archive, then do
// with every entry what the unpacker does: name it, take its attributes and
// stream its content, which must never exceed the declared size, nor all of
// it the reader's bound on expansion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "update/install/entry_name.h"
#include "update/install/zip_reader.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

class MemorySource : public update::ZipByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t offset, void* out, size_t size) override {
    if (offset >= size_ || size == 0) return 0;
    const size_t n = size < size_ - offset ? size : static_cast<size_t>(size_ - offset);
    std::memcpy(out, data_ + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A name that the rule let through stays below the folder.
void CheckName(const std::string& relative) {
  if (relative.empty()) return;
  Require(relative.front() != '/' && relative.back() != '/');
  Require(relative.find('\\') == std::string::npos && relative.find('\0') == std::string::npos);
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    Require(!part.empty() && part != "." && part != "..");
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  update::ZipReader reader(source);
  std::string error;
  if (!reader.Open(&error)) {
    Require(!error.empty() && reader.entries().empty());
    return 0;
  }
  uint64_t total = 0;
  for (const update::ZipEntry& entry : reader.entries()) {
    CheckName(update::SafeEntryName(entry.name));
    const platform::FileAttributes attributes = entry.Attributes();
    Require(!attributes.permissions || *attributes.permissions <= 0777);
    (void)entry.IsDirectory();
    (void)entry.IsSymbolicLink();
    uint64_t got = 0;
    error.clear();
    const bool ok = reader.Extract(
        entry,
        [&](const uint8_t* piece, size_t n, std::string*) {
          Require(n > 0 && n <= update::kZipPieceSize);
          volatile uint8_t touch = piece[0] ^ piece[n - 1];
          (void)touch;
          got += n;
          return true;
        },
        &error);
    Require(got <= entry.size);
    Require(ok ? (got == entry.size && error.empty()) : !error.empty());
    total += got;
    Require(total <= update::kZipMaxExpansion * size);
  }
  return 0;
}
