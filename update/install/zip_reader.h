#pragma once
// Our reader of ZIP archives (PKWARE APPNOTE): the end records, ZIP64, the
// central directory, and the content of stored and deflated entries, checked
// against their declared size and CRC-32.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/inflate.h"
#include "platform/staged_file.h"

namespace update {

// Entries are read, inflated and handed on in pieces of this size.
inline constexpr std::size_t kZipPieceSize = 16384;

// An archive whose entries declare more than this many times its own size in
// all is refused. Release packages come to a few times their size; deflate
// alone reaches about 1000 times.
inline constexpr std::uint64_t kZipMaxExpansion = 200;

// Where the archive's bytes come from: a file, or memory.
class ZipByteSource {
 public:
  virtual ~ZipByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to `size` bytes at `offset`: the count read (short only at the end), or -1.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) = 0;
};

struct ZipEntry {
  std::string rawName;  // the bytes the archive holds
  std::string name;     // UTF-8
  std::uint8_t host = 0;  // the system that made the entry (high byte of "version made by")
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t dataOffset = 0;  // where its content starts, from its local header
  std::uint32_t externalAttributes = 0;
  platform::FileTimes times;
  std::string problem;  // why the entry cannot be read, found when the archive was opened

  bool IsEncrypted() const { return flags & 0x0001; }
  bool IsDirectory() const;
  bool IsSymbolicLink() const;
  platform::FileAttributes Attributes() const;
};

class ZipReader {
 public:
  // Gets each piece of an entry's content; false (with a reason) stops it.
  using Sink = std::function<bool(const std::uint8_t* data, std::size_t size, std::string* error)>;

  explicit ZipReader(ZipByteSource& source);

  // Finds the end records, reads the whole central directory and every local
  // header. Refuses (false, refused() true) an archive made to fill the disk:
  // entries that share bytes, a local header whose name is not its entry's,
  // or declared sizes beyond kZipMaxExpansion times the archive.
  bool Open(std::string* error);
  bool refused() const { return refused_; }
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Streams the content of one of entries() to `sink` through one reused
  // buffer and checks it: content longer than the declared size is cut there
  // and fails, shorter content or a CRC-32 mismatch fails after the sink saw it.
  bool Extract(const ZipEntry& entry, const Sink& sink, std::string* error);

 private:
  bool ReadFully(std::uint64_t offset, void* data, std::size_t size);
  bool FindEndRecord(std::uint64_t* at, std::string* error);
  bool ReadDirectory(std::uint64_t offset, std::uint64_t size, std::uint64_t count, std::string* error);
  bool ReadLocalHeaders(std::string* error);
  bool ExtractStored(const ZipEntry& entry, std::uint64_t offset, const Sink& sink, std::uint32_t* crc,
                     std::string* error);
  bool ExtractDeflated(const ZipEntry& entry, std::uint64_t offset, const Sink& sink, std::uint32_t* crc,
                       std::string* error);

  ZipByteSource& source_;
  std::uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
  bool refused_ = false;
  std::vector<std::uint8_t> input_;   // compressed bytes
  std::vector<std::uint8_t> output_;  // the piece handed to the sink
  platform::RawInflater inflater_;
};

}  // namespace update
