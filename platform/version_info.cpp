/*
 * Reads a file's file and product version quads from either a PE version resource or a version
 * note in an ELF section. FileBytes bounds-checks every read against the file's size. PeImage
 * turns resource RVAs into file offsets through the section table, FindVersionResource walks the
 * resource tree and ParseVersionBlock checks the key and the fixed-info signature. ElfImage finds
 * a section by name, and ReadElfVersion walks that section's notes. ReadFileVersionInfo tries the
 * PE format first and then ELF.
 */
#include "platform/version_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/positional_file.h"

namespace platform {
namespace {

// Signature that opens VS_FIXEDFILEINFO; ParseVersionBlock rejects a block without it.
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kRtVersion = 16;
// Size of VS_FIXEDFILEINFO: the version block must hold at least this many bytes of value.
constexpr size_t kFixedInfoSize = 52;
constexpr char kVersionKey[] = "VS_VERSION_INFO";
constexpr char kNoteSection[] = ".note.lumitrack.version";
constexpr char kNoteName[] = "Lumitrack";  // with its NUL: namesz 10
constexpr uint32_t kNoteType = 1;

// Bounds-checked reads from an open file; every offset comes from the file
// itself, so nothing is trusted.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path)
      : file_(PositionalFile::Open(path, PositionalFile::Mode::ReadOnly)) {
    const int64_t size = file_.Size();
    // A file that cannot be sized, or is empty, keeps size_ at 0, so every read of one byte or
    // more fails.
    if (size > 0) size_ = static_cast<uint64_t>(size);
  }

  bool Read(uint64_t offset, size_t length, void* dst) const {
    // Written as length > size_ - offset so that offset + length cannot wrap; an offset near 2^64
    // is refused by the first test.
    if (offset > size_ || length > size_ - offset) return false;
    return file_.ReadAt(offset, dst, length) == static_cast<int64_t>(length);
  }

  // Unsigned integers of N bytes in the given byte order.
  template <typename T>
  bool Uint(uint64_t offset, bool bigEndian, T* out) const {
    unsigned char b[sizeof(T)];
    if (!Read(offset, sizeof(T), b)) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      // Little-endian reads the last byte first so that it ends up most significant: bytes 01 02
      // give 0x0201, while big-endian gives 0x0102.
      size_t k = bigEndian ? i : sizeof(T) - 1 - i;
      // The cast brings the result back to T, since the shift promotes narrow types to int.
      v = static_cast<T>((v << 8) | b[k]);
    }
    *out = v;
    return true;
  }
  // PE fields are always little-endian.
  bool U16(uint64_t offset, uint16_t* out) const { return Uint(offset, false, out); }
  bool U32(uint64_t offset, uint32_t* out) const { return Uint(offset, false, out); }

 private:
  // Reads through a const reader; the file keeps no position.
  mutable PositionalFile file_;
  uint64_t size_ = 0;
};

uint32_t LittleU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Rounds up to a multiple of 4: 37 becomes 40 and 40 stays 40.
uint64_t Align4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

// The high half of each word comes first: ms 0x00030002 with ls 0x00010000 gives 3.2.1.0.
VersionQuad QuadOf(uint32_t ms, uint32_t ls) {
  return VersionQuad{{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                      static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)}};
}

// The 16 bytes hold file MS, file LS, product MS and product LS, each little-endian.
void FillInfo(const unsigned char* words, FileVersionInfo* out) {
  out->file = QuadOf(LittleU32(words), LittleU32(words + 4));
  out->product = QuadOf(LittleU32(words + 8), LittleU32(words + 12));
}

// ---- PE ---------------------------------------------------------------

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

class PeImage {
 public:
  explicit PeImage(const FileBytes& f) : f_(f) {}

  // Checks both header signatures, reads the resource directory's RVA into resourceRva and records
  // every section for Offset; it fails on any short read.
  bool Load(uint32_t* resourceRva) {
    uint16_t mz;
    uint32_t lfanew, signature;
    if (!f_.U16(0, &mz) || mz != 0x5A4D) return false;
    // The word at 0x3C gives the offset of the PE signature.
    if (!f_.U32(0x3C, &lfanew) || !f_.U32(lfanew, &signature) || signature != 0x00004550) return false;
    const uint64_t coff = uint64_t(lfanew) + 4;
    uint16_t sectionCount, optionalSize, magic;
    // The COFF header follows the 4-byte signature; the section count is at +2 and the optional
    // header's size at +16.
    if (!f_.U16(coff + 2, &sectionCount) || !f_.U16(coff + 16, &optionalSize)) return false;
    const uint64_t optional = coff + 20;
    if (!f_.U16(optional, &magic)) return false;
    uint64_t directories;  // offset of the data directories in the optional header
    // The optional header's magic picks the 32-bit or the 64-bit layout, and the two put the data
    // directories at 96 and 112.
    if (magic == 0x10B) {
      directories = 96;
    } else if (magic == 0x20B) {
      directories = 112;
    } else {
      return false;
    }
    constexpr uint32_t kResourceDirectory = 2;
    uint32_t directoryCount;
    // The directory count is the field just before the directories; entry 2 must exist and fit in
    // the optional header, with 8 bytes per entry (for example 96 + 24 = 120 bytes at least).
    if (!f_.U32(optional + directories - 4, &directoryCount) || directoryCount <= kResourceDirectory ||
        optionalSize < directories + (kResourceDirectory + 1) * 8) {
      return false;
    }
    if (!f_.U32(optional + directories + kResourceDirectory * 8, resourceRva) || *resourceRva == 0) {
      return false;
    }
    // Section headers follow the optional header at 40 bytes each; the fields read are at +8, +12,
    // +16 and +20.
    const uint64_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint64_t s = table + uint64_t(i) * 40;
      Section sec;
      if (!f_.U32(s + 8, &sec.virtualSize) || !f_.U32(s + 12, &sec.virtualAddress) ||
          !f_.U32(s + 16, &sec.rawSize) || !f_.U32(s + 20, &sec.rawOffset)) {
        return false;
      }
      sections_.push_back(sec);
    }
    return true;
  }

  // File offset of `length` bytes at `rva`, all inside one section's file data.
  bool Offset(uint64_t rva, uint64_t length, uint64_t* offset) const {
    // The first section that holds the whole range wins. rawSize rather than virtualSize is the
    // limit, so the bytes must be in the file: rva 0x3010 in a section at 0x3000 with rawOffset
    // 0x1400 gives 0x1410.
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const uint64_t delta = rva - s.virtualAddress;
      if (delta + length > s.rawSize) continue;
      *offset = s.rawOffset + delta;
      return true;
    }
    return false;
  }

  bool U16(uint64_t rva, uint16_t* out) const {
    uint64_t off;
    return Offset(rva, 2, &off) && f_.U16(off, out);
  }
  bool U32(uint64_t rva, uint32_t* out) const {
    uint64_t off;
    return Offset(rva, 4, &off) && f_.U32(off, out);
  }
  bool Read(uint64_t rva, size_t length, void* dst) const {
    uint64_t off;
    return Offset(rva, length, &off) && f_.Read(off, length, dst);
  }

 private:
  const FileBytes& f_;
  std::vector<Section> sections_;
};

// Resource tree: type -> name -> language. Offsets inside it are relative to
// the resource directory's start; the leaf gives the data's RVA.
bool FindVersionResource(const PeImage& pe, uint32_t root, uint32_t* dataRva, uint32_t* dataSize) {
  // High bit of an entry's data field: set when the entry points to another directory.
  constexpr uint32_t kSubdirectory = 0x80000000u;
  uint32_t dir = 0;
  for (int level = 0; level < 3; ++level) {
    uint16_t named, ids;
    // Each directory has its named and id entry counts at +12 and +14, and its 8-byte entries
    // start at +16.
    if (!pe.U16(uint64_t(root) + dir + 12, &named) || !pe.U16(uint64_t(root) + dir + 14, &ids)) return false;
    const uint32_t count = uint32_t(named) + ids;
    bool found = false;
    uint32_t target = 0;
    for (uint32_t i = 0; i < count && !found; ++i) {
      const uint64_t entry = uint64_t(root) + dir + 16 + uint64_t(i) * 8;
      uint32_t name, data;
      if (!pe.U32(entry, &name) || !pe.U32(entry + 4, &data)) return false;
      // The type must be RT_VERSION; below it any name and language will do.
      if (level == 0 && name != kRtVersion) continue;
      const bool leafLevel = level == 2;
      // Levels 0 and 1 must lead to a subdirectory and level 2 to a data entry; any other shape
      // fails the search.
      if (((data & kSubdirectory) != 0) == leafLevel) return false;
      target = data & ~kSubdirectory;
      found = true;
    }
    if (!found) return false;
    dir = target;
  }
  // The data entry holds an RVA of the whole image, not an offset from root, followed by the size.
  return pe.U32(uint64_t(root) + dir, dataRva) && pe.U32(uint64_t(root) + dir + 4, dataSize);
}

// VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding
// to 32 bits, then VS_FIXEDFILEINFO.
bool ParseVersionBlock(const unsigned char* b, size_t n, FileVersionInfo* out) {
  constexpr size_t kKeyOffset = 6;
  // Key length in UTF-16 units, 16 including the NUL.
  constexpr size_t kKeyUnits = sizeof(kVersionKey);  // with the NUL
  if (n < kKeyOffset) return false;
  // wLength is capped at the bytes actually read.
  const size_t length = std::min<size_t>(n, size_t(b[0]) | size_t(b[1]) << 8);
  const size_t valueLength = size_t(b[2]) | size_t(b[3]) << 8;
  // The value starts after the 6-byte header and the 32-byte key, rounded up: Align4(38) = 40, so
  // length must be at least 92.
  const size_t value = Align4(kKeyOffset + kKeyUnits * 2);
  if (valueLength < kFixedInfoSize || value + kFixedInfoSize > length) return false;
  for (size_t i = 0; i < kKeyUnits; ++i) {
    const unsigned char* unit = b + kKeyOffset + i * 2;
    // Each key character must match as little-endian UTF-16 with a zero high byte.
    if (unit[0] != static_cast<unsigned char>(kVersionKey[i]) || unit[1] != 0) return false;
  }
  if (LittleU32(b + value) != kFixedInfoSignature) return false;
  // The +8 skips the signature and the word after it.
  FillInfo(b + value + 8, out);  // dwFileVersionMS/LS, dwProductVersionMS/LS
  return true;
}

bool ReadPeVersion(const FileBytes& f, FileVersionInfo* out) {
  PeImage pe(f);
  uint32_t root, dataRva, dataSize;
  if (!pe.Load(&root) || !FindVersionResource(pe, root, &dataRva, &dataSize)) return false;
  // wLength is 16 bits, so no more than 0xFFFF bytes are read; a dataSize of 0 gives an empty
  // block, which ParseVersionBlock refuses.
  std::vector<unsigned char> block(std::min<uint32_t>(dataSize, 0xFFFF));
  return pe.Read(dataRva, block.size(), block.data()) && ParseVersionBlock(block.data(), block.size(), out);
}

// ---- ELF --------------------------------------------------------------

struct ElfSection {
  uint32_t name = 0, type = 0, link = 0;
  uint64_t offset = 0, size = 0;
};

class ElfImage {
 public:
  explicit ElfImage(const FileBytes& f) : f_(f) {}

  bool Load() {
    unsigned char ident[16];
    if (!f_.Read(0, sizeof(ident), ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0) return false;
    // Class byte: 1 is 32-bit and 2 is 64-bit; data byte: 1 is little-endian and 2 is big-endian.
    if (ident[4] != 1 && ident[4] != 2) return false;
    if (ident[5] != 1 && ident[5] != 2) return false;
    is64_ = ident[4] == 2;
    big_ = ident[5] == 2;
    uint16_t entrySize, count, strIndex;
    if (is64_) {
      // Section table offset, entry size, count and string-table index at their 64-bit header
      // offsets; the 32-bit branch reads the same fields at 0x20 to 0x32.
      if (!f_.Uint<uint64_t>(0x28, big_, &tableOffset_) || !f_.Uint(0x3A, big_, &entrySize) ||
          !f_.Uint(0x3C, big_, &count) || !f_.Uint(0x3E, big_, &strIndex)) {
        return false;
      }
    } else {
      uint32_t off;
      if (!f_.Uint(0x20, big_, &off) || !f_.Uint(0x2E, big_, &entrySize) ||
          !f_.Uint(0x30, big_, &count) || !f_.Uint(0x32, big_, &strIndex)) {
        return false;
      }
      tableOffset_ = off;
    }
    // An entry smaller than the standard section header would let Section read into the next
    // entry.
    if (tableOffset_ == 0 || entrySize < (is64_ ? 64 : 40)) return false;
    entrySize_ = entrySize;
    count_ = count;
    stringsIndex_ = strIndex;
    // Many sections: the real count and string-table index live in section 0.
    ElfSection first;
    if (!Section(0, &first)) return false;
    if (count_ == 0) count_ = first.size;
    if (stringsIndex_ == 0xFFFF) stringsIndex_ = first.link;
    // A count of zero, or a string index outside the table, makes the file unusable.
    return count_ > 0 && stringsIndex_ < count_;
  }

  bool Section(uint64_t index, ElfSection* s) const {
    // Both factors come from the file; FileBytes refuses any position beyond the end.
    const uint64_t at = tableOffset_ + index * entrySize_;
    if (!f_.Uint(at, big_, &s->name) || !f_.Uint(at + 4, big_, &s->type)) return false;
    if (is64_) {
      // 64-bit entries put offset, size and link at 0x18, 0x20 and 0x28; 32-bit entries use 0x10,
      // 0x14 and 0x18.
      return f_.Uint(at + 0x18, big_, &s->offset) && f_.Uint(at + 0x20, big_, &s->size) &&
             f_.Uint(at + 0x28, big_, &s->link);
    }
    uint32_t off, size;
    if (!f_.Uint(at + 0x10, big_, &off) || !f_.Uint(at + 0x14, big_, &size) ||
        !f_.Uint(at + 0x18, big_, &s->link)) {
      return false;
    }
    s->offset = off;
    s->size = size;
    return true;
  }

  bool FindSection(const char* wanted, ElfSection* out) const {
    ElfSection strings;
    if (!Section(stringsIndex_, &strings)) return false;
    // The NUL is compared too, so a longer name that starts with the wanted one does not match.
    const size_t nameLength = std::strlen(wanted) + 1;
    std::vector<char> name(nameLength);
    for (uint64_t i = 0; i < count_; ++i) {
      ElfSection s;
      if (!Section(i, &s)) return false;  // a truncated table ends the search
      // A name offset outside the string table skips that section instead of reading other data.
      if (s.name >= strings.size || nameLength > strings.size - s.name) continue;
      if (!f_.Read(strings.offset + s.name, nameLength, name.data())) continue;
      if (std::memcmp(name.data(), wanted, nameLength) == 0) {
        *out = s;
        return true;
      }
    }
    return false;
  }

  bool bigEndian() const { return big_; }

 private:
  const FileBytes& f_;
  bool is64_ = false, big_ = false;
  uint64_t tableOffset_ = 0, entrySize_ = 0, count_ = 0, stringsIndex_ = 0;
};

bool ReadElfVersion(const FileBytes& f, FileVersionInfo* out) {
  ElfImage elf(f);
  ElfSection notes;
  if (!elf.Load() || !elf.FindSection(kNoteSection, &notes)) return false;
  constexpr uint32_t kNoBits = 8;
  // A NOBITS section has no bytes in the file to read.
  if (notes.type == kNoBits) return false;
  const uint64_t end = notes.size;
  uint64_t at = 0;
  // Each note has a 12-byte header (namesz, descsz, type), then a name and a descriptor each
  // padded to 4 bytes: namesz 10 and descsz 16 put desc at at+24 and next at at+40.
  while (at + 12 <= end) {
    uint32_t nameSize, descSize, type;
    if (!f.Uint(notes.offset + at, elf.bigEndian(), &nameSize) ||
        !f.Uint(notes.offset + at + 4, elf.bigEndian(), &descSize) ||
        !f.Uint(notes.offset + at + 8, elf.bigEndian(), &type)) {
      return false;
    }
    const uint64_t desc = at + 12 + Align4(nameSize);
    const uint64_t next = desc + Align4(descSize);
    // A note that runs past the section ends the search with failure.
    if (next > end) return false;
    char name[sizeof(kNoteName)];
    // descSize must cover the four 32-bit words FillInfo reads.
    if (nameSize == sizeof(kNoteName) && type == kNoteType && descSize >= 16 &&
        f.Read(notes.offset + at + 12, sizeof(name), name) &&
        std::memcmp(name, kNoteName, sizeof(name)) == 0) {
      unsigned char words[16];
      if (!f.Read(notes.offset + desc, sizeof(words), words)) return false;
      FillInfo(words, out);
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

bool ReadFileVersionInfo(const std::string& path, FileVersionInfo* out) {
  FileBytes f(path);
  FileVersionInfo info;
  // Tries PE before ELF; out is written only on success, and may be null when only the answer is
  // wanted.
  if (!ReadPeVersion(f, &info) && !ReadElfVersion(f, &info)) return false;
  if (out) *out = info;
  return true;
}

// Joins the four parts with dots, for example 3.2.1.0.
std::string FormatVersion(const VersionQuad& v) {
  return std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." +
         std::to_string(v.part[2]) + "." + std::to_string(v.part[3]);
}

}  // namespace platform
