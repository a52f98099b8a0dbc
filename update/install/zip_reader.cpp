/*
 * Reads a ZIP archive from a ZipByteSource and passes each entry's content to a sink. Open finds
 * the end record and, when present, the ZIP64 end record, reads the central directory into
 * entries_, moves every offset by any bytes placed before the archive, and then reads each local
 * header to find where the data begins. A failure of the whole archive leaves entries_ empty, and
 * ReadLocalHeaders also sets refused_ for entries that overlap, local names that disagree with the
 * directory, or declared sizes beyond kZipMaxExpansion times the archive. Trouble with one entry
 * goes into its ZipEntry::problem and is reported only when that entry is extracted. Extract,
 * which needs a successful Open first, picks the stored or deflated path; both share the
 * input_/output_ buffers and one inflater, and every read is checked against size_ through
 * ReadFully.
 */
#include "update/install/zip_reader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "base/codepage.h"
#include "common/text/utf8.h"

namespace update {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts of each record, without the name, extra field and comment that follow.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The comment length is a 16-bit field, so the end record lies within the last 22 + 65535 bytes.
constexpr std::size_t kMaxCommentSize = 0xffff;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraNtfs = 0x000a;
constexpr std::uint16_t kExtraUnixTime = 0x5455;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;
// General-purpose flag bit 11: the name and comment are UTF-8.
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Hosts whose external attributes are MS-DOS attribute bits.
constexpr std::uint8_t kDosHosts[] = {0, 7, 11, 14};
// The host is the high byte of "version made by"; 3 means Unix, and its external attributes then
// carry the mode in their upper 16 bits.
constexpr std::uint8_t kUnixHost = 3;
// MS-DOS attribute bits, found in the low byte of the external attributes.
constexpr std::uint32_t kDosReadOnly = 0x01, kDosHidden = 0x02, kDosSystem = 0x04, kDosDirectory = 0x10,
                        kDosArchive = 0x20;
// The Unix modes shifted into the upper half: directory 040000 << 16 is bit 30, and owner write
// 0200 << 16 is bit 23.
constexpr std::uint32_t kUnixDirectoryBit = 1u << 30;
constexpr std::uint32_t kUnixOwnerWriteBit = 1u << 23;
constexpr std::uint32_t kUnixTypeMask = 0170000, kUnixSymbolicLink = 0120000;

// Little-endian reads; each caller has already made sure the bytes are there.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | static_cast<std::uint32_t>(Le16(p + 2)) << 16; }
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

bool IsDosHost(std::uint8_t host) { return std::find(std::begin(kDosHosts), std::end(kDosHosts), host) != std::end(kDosHosts); }

// MS-DOS date and time are local time with two-second steps.
std::optional<platform::FileTime> FromDosTime(std::uint16_t time, std::uint16_t date) {
  // Bits of the time: seconds/2 in 0–4, minutes in 5–10, hours in 11–15; of the date: day in 0–4,
  // month in 5–8, years since 1980 in 9–15. Date 0x0021 with time 0 gives 1980-01-01 00:00:00.
  std::tm tm{};
  tm.tm_sec = (time & 0x1f) * 2;
  tm.tm_min = (time >> 5) & 0x3f;
  tm.tm_hour = time >> 11;
  tm.tm_mday = date & 0x1f;
  tm.tm_mon = ((date >> 5) & 0x0f) - 1;
  tm.tm_year = (date >> 9) + 80;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  // Fields out of range (day 0, month 13, hour 24, seconds 60 or 62) give no time, so the modified
  // time stays empty unless an extra field supplies one.
  if (tm.tm_mday == 0 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    return std::nullopt;
  }
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return platform::FileTime{static_cast<std::int64_t>(t), 0};
}

// Windows FILETIME: 100-nanosecond steps since 1601.
platform::FileTime FromFileTime(std::uint64_t ft) {
  // The seconds between 1601-01-01 and 1970-01-01; the remainder of 100-ns steps times 100 gives
  // nanoseconds, so 116444736000000000 maps to second 0 and nanosecond 0.
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  return {static_cast<std::int64_t>(ft / 10000000) - kSecondsFrom1601To1970,
          static_cast<std::uint32_t>(ft % 10000000) * 100};
}

// Calls `visit(id, data, size)` for each well-formed extra field.
template <typename Visit>
void ForEachExtra(const std::uint8_t* p, std::size_t size, Visit visit) {
  // Each field is a 2-byte id, a 2-byte length and its data. The walk stops quietly at a field
  // whose length runs past what remains, and fewer than 4 bytes left over are ignored.
  while (size >= 4) {
    const std::uint16_t id = Le16(p), length = Le16(p + 2);
    if (length > size - 4) return;
    visit(id, p + 4, length);
    p += 4 + length;
    size -= 4 + length;
  }
}

// Fills the fields a ZIP64 extra field stands in for, and the times.
void ReadExtraFields(const std::uint8_t* extra, std::size_t extraSize, bool needSize, bool needCompressed,
                     bool needOffset, ZipEntry* e) {
  // Only the first ZIP64 field counts. It holds 8-byte values only for the directory fields that
  // read 0xffffffff, in the order size, compressed size, offset, so when only the offset is needed
  // it is read at d + 0.
  bool zip64Found = false;
  std::optional<platform::FileTime> ntfsModified, unixModified;
  ForEachExtra(extra, extraSize, [&](std::uint16_t id, const std::uint8_t* d, std::size_t n) {
    if (id == kExtraZip64 && !zip64Found) {
      zip64Found = true;
      std::size_t at = 0;
      auto take = [&](bool needed, std::uint64_t* value) {
        if (!needed) return;
        if (at + 8 > n) {
          e->problem = "its ZIP64 extra field is too short";
          return;
        }
        *value = Le64(d + at);
        at += 8;
      };
      take(needSize, &e->size);
      take(needCompressed, &e->compressedSize);
      take(needOffset, &e->localHeaderOffset);
    } else if (id == kExtraNtfs && n >= 4) {
      // After 4 reserved bytes come tagged attributes; tag 1 holds the modified, accessed and
      // created FILETIMEs, 8 bytes each.
      ForEachExtra(d + 4, n - 4, [&](std::uint16_t tag, const std::uint8_t* t, std::size_t tn) {
        if (tag != 1 || tn < 24) return;
        ntfsModified = FromFileTime(Le64(t));
        e->times.accessed = FromFileTime(Le64(t + 8));
        e->times.created = FromFileTime(Le64(t + 16));
      });
    } else if (id == kExtraUnixTime && n >= 5 && (d[0] & 1)) {
      unixModified = platform::FileTime{static_cast<std::int64_t>(Le32(d + 1)), 0};
    } else if (id == kExtraUnicodePath && n >= 5 && d[0] == 1 &&
               Le32(d + 1) == platform::Crc32(0, e->rawName.data(), e->rawName.size())) {
      std::string utf8(reinterpret_cast<const char*>(d + 5), n - 5);
      if (str::IsValidUtf8(utf8)) e->name = std::move(utf8);
    }
  });
  // A 0xffffffff placeholder without a ZIP64 field would leave the placeholder in place as a real
  // value, so only this entry gets a problem.
  if (!zip64Found && (needSize || needCompressed || needOffset)) e->problem = "its ZIP64 extra field is missing";
  // An NTFS time wins over a Unix one, and either replaces the MS-DOS time set earlier.
  if (ntfsModified) {
    e->times.modified = ntfsModified;
  } else if (unixModified) {
    e->times.modified = unixModified;
  }
}

}  // namespace

bool ZipEntry::IsDirectory() const {
  // A trailing slash or backslash makes a folder whatever the attributes say.
  if (!rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\')) return true;
  // For every host that is not MS-DOS-like, not only Unix, bit 30 is read as the Unix directory
  // mode.
  return IsDosHost(host) ? (externalAttributes & kDosDirectory) != 0 : (externalAttributes & kUnixDirectoryBit) != 0;
}

bool ZipEntry::IsSymbolicLink() const {
  // The file type in the upper half must be 0120000, and only for the Unix host.
  return host == kUnixHost && ((externalAttributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink;
}

platform::FileAttributes ZipEntry::Attributes() const {
  platform::FileAttributes a;
  if (IsDosHost(host)) {
    a.readOnly = externalAttributes & kDosReadOnly;
    a.hidden = externalAttributes & kDosHidden;
    a.system = externalAttributes & kDosSystem;
    a.archive = externalAttributes & kDosArchive;
    return a;
  }
  // Hosts that are not MS-DOS-like take read-only from the Unix owner-write bit. For example,
  // 0x81A40000 from a Unix host holds mode 0100644: owner write is set and the permissions become
  // 0644.
  a.readOnly = !(externalAttributes & kUnixOwnerWriteBit);
  a.archive = true;
  const std::uint32_t permissions = (externalAttributes >> 16) & 0777;
  // Some writers leave the Unix half empty; then only the default applies.
  if (host == kUnixHost && permissions != 0) a.permissions = permissions;
  // A Unix entry with no mode at all would otherwise read as read-only, since its owner-write bit
  // is clear.
  if (host == kUnixHost && permissions == 0) a.readOnly = false;
  return a;
}

ZipReader::ZipReader(ZipByteSource& source)
    : source_(source), input_(kZipPieceSize), output_(kZipPieceSize) {}

bool ZipReader::ReadFully(std::uint64_t offset, void* data, std::size_t size) {
  // offset > size_ is tested first, so size_ - offset cannot wrap; a range beyond the archive
  // fails without calling the source, and an empty range succeeds without reading.
  if (offset > size_ || size > size_ - offset) return false;
  if (size == 0) return true;
  return source_.ReadAt(offset, data, size) == static_cast<std::int64_t>(size);
}

bool ZipReader::FindEndRecord(std::uint64_t* at, std::string* error) {
  if (size_ < kEndRecordSize) {
    *error = "too short to be a ZIP archive";
    return false;
  }
  // At most the 22-byte record plus the longest comment; a smaller archive is read whole.
  const std::uint64_t tail = std::min<std::uint64_t>(size_, kEndRecordSize + kMaxCommentSize);
  std::vector<std::uint8_t> bytes(tail);
  if (!ReadFully(size_ - tail, bytes.data(), bytes.size())) {
    *error = "cannot read the end of the archive";
    return false;
  }
  // The last record whose comment ends at or before the end of the file.
  for (std::size_t i = bytes.size() - kEndRecordSize + 1; i-- > 0;) {
    if (Le32(&bytes[i]) != kEndSignature) continue;
    if (i + kEndRecordSize + Le16(&bytes[i + 20]) > bytes.size()) continue;
    *at = size_ - tail + i;
    return true;
  }
  *error = "no end-of-directory record: not a ZIP archive, or cut short";
  return false;
}

bool ZipReader::Open(std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  entries_.clear();
  // Everything is reset, so a second Open starts clean; a null error goes to the local string.
  refused_ = false;
  const std::int64_t size = static_cast<std::int64_t>(source_.Size());
  // A source that reports a negative size is treated as empty, and FindEndRecord then reports it
  // as too short.
  size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  if (!inflater_.valid()) {
    *error = "the inflater could not be set up";
    return false;
  }
  std::uint64_t endAt = 0;
  if (!FindEndRecord(&endAt, error)) return false;
  std::uint8_t end[kEndRecordSize];
  ReadFully(endAt, end, sizeof end);
  // End-record fields: disk numbers at 4 and 6, total entry count at 10, directory size at 12,
  // directory offset at 16.
  std::uint64_t count = Le16(end + 10);
  std::uint64_t dirSize = Le32(end + 12);
  std::uint64_t dirOffset = Le32(end + 16);
  std::uint64_t dirEnd = endAt;  // where the directory should stop
  if (Le16(end + 4) != 0 || Le16(end + 6) != 0) {
    *error = "archives split over several disks are not supported";
    return false;
  }

  // The ZIP64 locator, when there is one, sits directly before the end record; its 8-byte offset
  // at 8 points to the ZIP64 end record, whose count, size and offset are read at 32, 40 and 48.
  std::uint8_t locator[kZip64LocatorSize];
  if (endAt >= kZip64LocatorSize && ReadFully(endAt - kZip64LocatorSize, locator, sizeof locator) &&
      Le32(locator) == kZip64LocatorSignature) {
    std::uint8_t end64[kZip64EndSize];
    auto zip64EndAt = [&](std::uint64_t at) {
      return at < endAt && ReadFully(at, end64, sizeof end64) && Le32(end64) == kZip64EndSignature;
    };
    // The locator's offset does not count bytes put before the archive; the
    // record then usually sits right before the locator.
    std::uint64_t zip64At = Le64(locator + 8);
    if (!zip64EndAt(zip64At)) {
      // The ZIP64 end record without extensible data is 56 bytes; the min keeps the subtraction
      // from going below 0 when fewer bytes precede the locator.
      zip64At = endAt - kZip64LocatorSize - std::min<std::uint64_t>(endAt - kZip64LocatorSize, kZip64EndSize);
      if (!zip64EndAt(zip64At)) {
        *error = "the ZIP64 end record is missing or broken";
        return false;
      }
    }
    count = Le64(end64 + 32);
    dirSize = Le64(end64 + 40);
    dirOffset = Le64(end64 + 48);
    // The directory must now end where the ZIP64 end record begins.
    dirEnd = zip64At;
  }
  // Checked without overflow: the directory has to fit between 0 and dirEnd.
  if (dirSize > dirEnd || dirOffset > dirEnd - dirSize) {
    *error = "the central directory lies outside the archive";
    return false;
  }
  // Bytes before the archive (a self-extracting stub) shift every offset.
  const std::uint64_t shift = dirEnd - dirSize - dirOffset;
  // A failed archive lists no entries, not those read before the failure.
  if (!ReadDirectory(dirOffset + shift, dirSize, count, error)) {
    entries_.clear();
    return false;
  }
  // Applied after ReadDirectory, so offsets that came from ZIP64 fields move too.
  for (ZipEntry& e : entries_) e.localHeaderOffset += shift;
  if (ReadLocalHeaders(error)) return true;
  entries_.clear();
  return false;
}

// Each entry's content starts after its local header. A header that is
// missing or runs out of the archive fails that entry only; the refusals
// concern the whole archive, so nothing of it is written.
bool ZipReader::ReadLocalHeaders(std::string* error) {
  // A span covers an entry's local header through the end of its compressed data.
  struct Span {
    std::uint64_t begin, end;
    const ZipEntry* entry;
  };
  std::vector<Span> spans;
  std::vector<const ZipEntry*> misnamed;
  std::string localName;
  for (ZipEntry& e : entries_) {
    // Entries that already failed take no part in the overlap, name or size checks.
    if (!e.problem.empty()) continue;
    std::uint8_t local[kLocalHeaderSize];
    if (!ReadFully(e.localHeaderOffset, local, sizeof local) || Le32(local) != kLocalSignature) {
      e.problem = "its local header is missing";
      continue;
    }
    const std::size_t nameSize = Le16(local + 26);
    // The local header's own name and extra lengths are used, because its extra field may differ
    // in length from the directory's.
    e.dataOffset = e.localHeaderOffset + kLocalHeaderSize + nameSize + Le16(local + 28);
    if (e.dataOffset > size_ || e.compressedSize > size_ - e.dataOffset) {
      e.problem = "its data runs past the end of the archive";
      continue;
    }
    localName.resize(nameSize);
    // A failed read of the local name also counts as a mismatch.
    if (!ReadFully(e.localHeaderOffset + kLocalHeaderSize, localName.data(), nameSize) ||
        localName != e.rawName) {
      misnamed.push_back(&e);
    }
    spans.push_back({e.localHeaderOffset, e.dataOffset + e.compressedSize, &e});
  }

  // One record listed under several entries is inflated once for each.
  // Ties keep the directory's order, for a reason that names the first two.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  const Span* furthest = nullptr;
  for (const Span& s : spans) {
    // With spans sorted by start, any span that begins before the furthest end seen so far
    // overlaps an earlier one. furthest moves only when an end grows, so the reason names the
    // entry that owns that end.
    if (furthest && s.begin < furthest->end) {
      refused_ = true;
      *error = "entries \"" + furthest->entry->name + "\" and \"" + s.entry->name + "\" share bytes of the archive";
      return false;
    }
    if (!furthest || s.end > furthest->end) furthest = &s;
  }
  // Checked after the overlap, so an overlap is the reason given when both apply.
  if (!misnamed.empty()) {
    refused_ = true;
    *error = "the local header of \"" + misnamed.front()->name + "\" names another file";
    return false;
  }

  // Saturates rather than wraps: ZIP64 sizes can sum past 64 bits.
  std::uint64_t declared = 0;
  for (const Span& s : spans) {
    declared = s.entry->size > UINT64_MAX - declared ? UINT64_MAX : declared + s.entry->size;
  }
  // The limit also saturates, so a huge archive cannot wrap it to a small number.
  const std::uint64_t bound = size_ > UINT64_MAX / kZipMaxExpansion ? UINT64_MAX : size_ * kZipMaxExpansion;
  if (declared > bound) {
    refused_ = true;
    *error = "its entries declare " + std::to_string(declared) + " bytes, more than " +
             std::to_string(kZipMaxExpansion) + " times the archive's " + std::to_string(size_);
    return false;
  }
  return true;
}

bool ZipReader::ReadDirectory(std::uint64_t offset, std::uint64_t size, std::uint64_t count,
                              std::string* error) {
  // Every entry takes at least its fixed part, which bounds what a count can claim.
  if (count > size / kDirectoryEntrySize) {
    *error = "the end record claims " + std::to_string(count) + " entries, more than the directory can hold";
    return false;
  }
  std::vector<std::uint8_t> dir(size);
  if (!ReadFully(offset, dir.data(), dir.size())) {
    *error = "cannot read the central directory";
    return false;
  }
  entries_.reserve(count);
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::uint8_t* p = dir.data() + at;
    if (dir.size() - at < kDirectoryEntrySize || Le32(p) != kDirectorySignature) {
      *error = "central directory entry " + std::to_string(n + 1) + " is broken";
      return false;
    }
    const std::size_t nameSize = Le16(p + 28), extraSize = Le16(p + 30), commentSize = Le16(p + 32);
    // Each of the three lengths is at most 65535, so their sum cannot overflow.
    if (dir.size() - at - kDirectoryEntrySize < nameSize + extraSize + commentSize) {
      *error = "central directory entry " + std::to_string(n + 1) + " runs past the directory";
      return false;
    }
    ZipEntry e;
    // p[5] is the high byte of "version made by". Below, the fields are read at their fixed
    // offsets: flags 8, method 10, time 12, date 14, CRC 16, sizes 20 and 24, attributes 38, local
    // offset 42.
    e.host = p[5];
    e.flags = Le16(p + 8);
    e.method = Le16(p + 10);
    e.crc32 = Le32(p + 16);
    e.compressedSize = Le32(p + 20);
    e.size = Le32(p + 24);
    e.externalAttributes = Le32(p + 38);
    e.localHeaderOffset = Le32(p + 42);
    e.rawName.assign(reinterpret_cast<const char*>(p + kDirectoryEntrySize), nameSize);
    e.times.modified = FromDosTime(Le16(p + 12), Le16(p + 14));
    // Names are UTF-8 when flagged; otherwise already UTF-8 or in the system code page.
    const bool misflagged = (e.flags & kFlagUtf8) && !str::IsValidUtf8(e.rawName);
    if (misflagged) {
      // A name flagged as UTF-8 that is not valid UTF-8 is converted through UTF-16, and the
      // result serves only as a name for the log.
      e.name = str::Utf16ToUtf8(str::Utf8ToUtf16(e.rawName));
    } else {
      e.name = str::IsValidUtf8(e.rawName) ? e.rawName : codepage::AcpToUtf8(e.rawName);
    }
    // Kept so the check below can tell whether a Unicode path field later gave the entry a real
    // name.
    const std::string replacedName = misflagged ? e.name : std::string();
    ReadExtraFields(p + kDirectoryEntrySize + nameSize, extraSize, e.size == 0xffffffff,
                    e.compressedSize == 0xffffffff, e.localHeaderOffset == 0xffffffff, &e);
    // Its replaced form serves the log only: two such names could become one.
    if (misflagged && e.name == replacedName && e.problem.empty()) {
      e.problem = "its name is marked as UTF-8 but is not";
    }
    entries_.push_back(std::move(e));
    at += kDirectoryEntrySize + nameSize + extraSize + commentSize;
  }
  return true;
}

bool ZipReader::Extract(const ZipEntry& entry, const Sink& sink, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  // Failures from the directory and the local headers surface here, so they fail only this entry.
  if (!entry.problem.empty()) {
    *error = entry.problem;
    return false;
  }
  if (entry.IsEncrypted()) {
    *error = "it is password-protected";
    return false;
  }
  // Only stored (0) and deflated (8) are supported; bzip2's method 12, for example, fails here.
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    *error = "compression method " + std::to_string(entry.method) + " is not supported";
    return false;
  }
  // The sizes and CRC come from the directory: with a data descriptor the
  // local header holds zeros.
  std::uint32_t crc = 0;
  // The CRC starts at 0 and is built up piece by piece across calls.
  const bool ok = entry.method == kMethodStored ? ExtractStored(entry, entry.dataOffset, sink, &crc, error)
                                                : ExtractDeflated(entry, entry.dataOffset, sink, &crc, error);
  if (!ok) return false;
  // By this point the sink has received everything, so a caller must not keep the output until
  // Extract returns true.
  if (crc != entry.crc32) {
    char text[96];
    std::snprintf(text, sizeof text, "CRC-32 mismatch (archive says %08x, content gives %08x)", entry.crc32, crc);
    *error = text;
    return false;
  }
  return true;
}

bool ZipReader::ExtractStored(const ZipEntry& entry, std::uint64_t offset, const Sink& sink, std::uint32_t* crc,
                              std::string* error) {
  // No more than the declared size ever reaches the sink. With 150 bytes held and 100 declared,
  // 100 bytes are passed on and the entry then fails as running past its size.
  std::uint64_t left = std::min(entry.compressedSize, entry.size);
  while (left > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, output_.size()));
    if (!ReadFully(offset, output_.data(), piece)) {
      *error = "read error in its data";
      return false;
    }
    *crc = platform::Crc32(*crc, output_.data(), piece);
    if (!sink(output_.data(), piece, error)) return false;
    offset += piece;
    left -= piece;
  }
  if (entry.compressedSize > entry.size) {
    *error = "its content runs past its declared size of " + std::to_string(entry.size) + " bytes";
    return false;
  }
  if (entry.compressedSize < entry.size) {
    *error = "a stored entry of " + std::to_string(entry.size) + " bytes holds only " +
             std::to_string(entry.compressedSize);
    return false;
  }
  return true;
}

bool ZipReader::ExtractDeflated(const ZipEntry& entry, std::uint64_t offset, const Sink& sink,
                                std::uint32_t* crc, std::string* error) {
  // The one inflater serves every entry, so each entry starts from a reset.
  if (!inflater_.Reset()) {
    *error = "the inflater could not be reset";
    return false;
  }
  std::uint64_t compressedLeft = entry.compressedSize;
  std::uint64_t written = 0;
  std::size_t inputAt = 0, inputHeld = 0;
  for (;;) {
    // Input is refilled only when the current piece has been used up and compressed bytes remain.
    if (inputAt == inputHeld && compressedLeft > 0) {
      inputHeld = static_cast<std::size_t>(std::min<std::uint64_t>(compressedLeft, input_.size()));
      if (!ReadFully(offset, input_.data(), inputHeld)) {
        *error = "read error in its data";
        return false;
      }
      offset += inputHeld;
      compressedLeft -= inputHeld;
      inputAt = 0;
    }
    std::size_t consumed = 0, produced = 0;
    const auto status = inflater_.Inflate(input_.data() + inputAt, inputHeld - inputAt, output_.data(),
                                          output_.size(), &consumed, &produced);
    inputAt += consumed;
    if (status == platform::RawInflater::Status::Error) {
      *error = "its deflated data is broken";
      return false;
    }
    if (produced > 0) {
      // written never exceeds entry.size, so the subtraction cannot wrap. With 100 declared and
      // 4096 produced, 100 bytes are kept and checksummed, and the entry then fails.
      const bool over = produced > entry.size - written;
      const std::size_t keep = over ? static_cast<std::size_t>(entry.size - written) : produced;
      *crc = platform::Crc32(*crc, output_.data(), keep);
      if (keep > 0 && !sink(output_.data(), keep, error)) return false;
      written += keep;
      if (over) {
        *error = "its content runs past its declared size of " + std::to_string(entry.size) + " bytes";
        return false;
      }
    }
    // The end of the stream stops the loop even if compressed bytes remain unread; the size check
    // below still applies.
    if (status == platform::RawInflater::Status::End) break;
    // No progress and no compressed bytes left means the stream was cut short.
    if (consumed == 0 && produced == 0 && inputAt == inputHeld && compressedLeft == 0) {
      *error = "its deflated data ends before the stream does";
      return false;
    }
    // No progress while input is still waiting means the inflater can go no further with this
    // data.
    if (consumed == 0 && produced == 0 && inputAt < inputHeld) {
      *error = "its deflated data is broken";
      return false;
    }
  }
  // The stream ended before reaching the declared size, for example 60 bytes against 100 declared.
  if (written != entry.size) {
    *error = "it inflates to " + std::to_string(written) + " bytes, " + std::to_string(entry.size) + " declared";
    return false;
  }
  return true;
}

}  // namespace update
