#pragma once
// Test support: ZIP archives put together record by record, so a test can
// make what no real writer makes (entries sharing bytes, local headers that
// disagree with the directory, sizes that lie), and deflated runs of zeros
// that inflate far beyond their own size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/inflate.h"

namespace update::testing {

// A deflate stream (one block of fixed codes) of `count` zero bytes: a
// literal zero, then copies of 258 bytes at distance 1, 13 bits each.
inline std::string DeflatedZeros(std::size_t count) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  auto put = [&](std::uint32_t value, int n) {  // least significant bit first
    bits |= value << held;
    held += n;
    while (held >= 8) {
      out.push_back(static_cast<char>(bits & 0xff));
      bits >>= 8;
      held -= 8;
    }
  };
  auto code = [&](std::uint32_t value, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1, 1);
  };
  put(1, 1);  // final block
  put(1, 2);  // fixed codes
  std::size_t left = count;
  if (left > 0) {
    code(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    code(0xc5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  if (held > 0) out.push_back(static_cast<char>(bits & 0xff));
  return out;
}

struct ZipRecord {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::string data;          // as the archive holds it
  std::uint64_t size = 0;    // declared
  std::uint32_t crc32 = 0;
};

// A stored record of `content`, or a deflated one of `zeros` zero bytes.
inline ZipRecord StoredRecord(const std::string& name, const std::string& content) {
  return {name, 0, content, content.size(), platform::Crc32(0, content.data(), content.size())};
}
inline ZipRecord ZerosRecord(const std::string& name, std::size_t zeros) {
  const std::string none(zeros, '\0');
  return {name, 8, DeflatedZeros(zeros), zeros, platform::Crc32(0, none.data(), none.size())};
}

// The archive's bytes: local records first (Add), then the central directory
// (List, whose entries may point anywhere), then the end record (Finish).
class ZipBuilder {
 public:
  // The local header and data of `r`, as bytes to put anywhere.
  static std::string LocalBytes(const ZipRecord& r) {
    std::string b;
    Put32(b, 0x04034b50);
    Put16(b, 20);
    Put16(b, 0);  // flags
    Put16(b, r.method);
    Put32(b, 0);  // time and date
    Put32(b, r.crc32);
    Put32(b, static_cast<std::uint32_t>(r.data.size()));
    Put32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(r.size, 0xffffffff)));
    Put16(b, static_cast<std::uint16_t>(r.name.size()));
    Put16(b, 0);  // extra
    return b + r.name + r.data;
  }

  // Appends `r`'s local record (or `bytes`); answers where it starts.
  std::uint64_t Add(const ZipRecord& r) { return AddBytes(LocalBytes(r)); }
  std::uint64_t AddBytes(const std::string& bytes) {
    const std::uint64_t at = archive_.size();
    archive_ += bytes;
    return at;
  }

  // A directory entry for `r` whose local header is at `offset`. Sizes that
  // do not fit 32 bits go into a ZIP64 extra field.
  void List(const ZipRecord& r, std::uint64_t offset) {
    const bool big = r.size >= 0xffffffff;
    std::string& b = directory_;
    Put32(b, 0x02014b50);
    Put16(b, 20);
    Put16(b, big ? 45 : 20);
    Put16(b, 0);
    Put16(b, r.method);
    Put32(b, 0);
    Put32(b, r.crc32);
    Put32(b, static_cast<std::uint32_t>(r.data.size()));
    Put32(b, big ? 0xffffffff : static_cast<std::uint32_t>(r.size));
    Put16(b, static_cast<std::uint16_t>(r.name.size()));
    Put16(b, big ? 12 : 0);
    Put32(b, 0);  // comment, disk
    Put16(b, 0);  // internal attributes
    Put32(b, 0);  // external attributes
    Put32(b, static_cast<std::uint32_t>(offset));
    b += r.name;
    if (big) {
      Put16(b, 0x0001);
      Put16(b, 8);
      Put32(b, static_cast<std::uint32_t>(r.size));
      Put32(b, static_cast<std::uint32_t>(r.size >> 32));
    }
    ++count_;
  }

  // Both at once: the usual entry.
  void AddAndList(const ZipRecord& r) { List(r, Add(r)); }

  std::string Finish() const {
    std::string end;
    Put32(end, 0x06054b50);
    Put32(end, 0);  // disks
    Put16(end, static_cast<std::uint16_t>(count_));
    Put16(end, static_cast<std::uint16_t>(count_));
    Put32(end, static_cast<std::uint32_t>(directory_.size()));
    Put32(end, static_cast<std::uint32_t>(archive_.size()));
    Put16(end, 0);  // comment
    return archive_ + directory_ + end;
  }

 private:
  static void Put16(std::string& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>(v >> 8));
  }
  static void Put32(std::string& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v & 0xffff));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
  }

  std::string archive_, directory_;
  std::size_t count_ = 0;
};

}  // namespace update::testing
