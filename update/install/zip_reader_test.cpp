// The reader on archive bytes in memory: what the directory says, and how
// content reaches its sink.
#include "update/install/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "update/install/testing/test_zips.h"
#include "update/install/testing/zip_builder.h"

namespace update {
namespace {

// Serves archive bytes from a string: a read at or past the end returns 0, a read that runs over
// the end returns a short count, and no read ever returns -1.
class MemorySource : public ZipByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    if (offset >= bytes_.size()) return 0;
    // Clamps the count to what remains, so on a 10-byte string a read of 5 at offset 8 copies and
    // returns 2.
    const std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(data, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

 private:
  std::string bytes_;
};

// Matches on the decoded UTF-8 name, not rawName, and returns the first match or nullptr.
const ZipEntry* Find(const ZipReader& reader, const std::string& name) {
  for (const ZipEntry& e : reader.entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The 1000-byte stub moves every record 1000 bytes past where the archive's own offsets put it, so
// Open has to find the end records by looking for them rather than trusting those offsets.
TEST(ZipReaderTest, AnArchiveBehindAStubIsReadInPiecesOfAtMostTheBufferSize) {
  // A self-extracting archive starts with a program: every offset is shifted.
  MemorySource source(std::string(1000, 'M') + testing::ReadFile(testing::TestZips() / "infozip64.zip"));
  ZipReader reader(source);
  std::string error;
  ASSERT_TRUE(reader.Open(&error)) << error;
  const ZipEntry* readme = Find(reader, "readme.txt");
  ASSERT_NE(readme, nullptr);
  // Host 3 is Unix and method 8 is deflate in APPNOTE's numbering.
  EXPECT_EQ(readme->host, 3);
  EXPECT_EQ(readme->method, 8);
  std::string content;
  std::size_t largest = 0;
  ASSERT_TRUE(reader.Extract(*readme,
                             [&](const std::uint8_t* data, std::size_t size, std::string*) {
                               largest = std::max(largest, size);
                               content.append(reinterpret_cast<const char*>(data), size);
                               return true;
                             },
                             &error))
      << error;
  EXPECT_EQ(content, testing::ReadFile(testing::TestZips() / "tree/readme.txt"));
  // Passes only if readme.txt fills at least one whole piece, and it shows that no piece handed to
  // the sink is larger than kZipPieceSize.
  EXPECT_EQ(largest, kZipPieceSize);
  const ZipEntry* folder = Find(reader, "docs/deep/");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->IsDirectory());
  EXPECT_FALSE(readme->IsDirectory());
}

// DOS entries map bits of the low byte of externalAttributes to flags and carry no permissions;
// Unix entries hold their st_mode in the high 16 bits.
TEST(ZipReaderTest, AttributesFollowTheHostThatMadeTheEntry) {
  ZipEntry dos;
  dos.host = 0;
  // 0x01, 0x02, 0x04 and 0x20 are the read-only, hidden, system and archive bits, and 0x10 below
  // is the directory bit.
  dos.externalAttributes = 0x01 | 0x02 | 0x04 | 0x20;
  const auto a = dos.Attributes();
  EXPECT_TRUE(a.readOnly && a.hidden && a.system && a.archive);
  EXPECT_FALSE(a.permissions.has_value());
  dos.externalAttributes = 0x10;
  EXPECT_TRUE(dos.IsDirectory());

  ZipEntry unix;
  unix.host = 3;
  unix.externalAttributes = 0100750u << 16;
  EXPECT_EQ(unix.Attributes().permissions, 0750u);
  // Mode 0750 keeps the owner's write bit, so the entry is not read-only; 0444 below has no write
  // bit and is.
  EXPECT_FALSE(unix.Attributes().readOnly);
  EXPECT_TRUE(unix.Attributes().archive);
  unix.externalAttributes = 0100444u << 16;
  EXPECT_TRUE(unix.Attributes().readOnly);
  unix.externalAttributes = 0120777u << 16;
  EXPECT_TRUE(unix.IsSymbolicLink());
  unix.externalAttributes = 040755u << 16;
  EXPECT_TRUE(unix.IsDirectory());
  // Set-id bits never come through.
  unix.externalAttributes = 0104755u << 16;
  // 0104755 carries the set-user-id bit 04000, and it is masked out, leaving 0755.
  EXPECT_EQ(unix.Attributes().permissions, 0755u);
}

TEST(ZipReaderTest, ADirectoryThatClaimsMoreEntriesThanItCanHoldIsRefusedBeforeAnyAllocation) {
  std::string bytes = testing::ReadFile(testing::TestZips() / "python.zip");
  // rfind finds the last end-record signature, which is the real one even if file content holds
  // the same four bytes earlier.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  // Bytes 10 and 11 of the end record are the total entry count, little-endian, so two 0xFF bytes
  // make it 65535.
  bytes[end + 10] = bytes[end + 11] = '\xff';
  MemorySource source(bytes);
  ZipReader reader(source);
  std::string error;
  EXPECT_FALSE(reader.Open(&error));
  EXPECT_EQ(error, "the end record claims 65535 entries, more than the directory can hold");
}

using testing::StoredRecord;
using testing::ZerosRecord;
using testing::ZipBuilder;
using testing::ZipRecord;

// A deflated megabyte of zeros, 6.3 KB in the archive: honest, and a
// building block of bombs.
constexpr std::size_t kMegabyte = 1 << 20;

// Entries that each declare `share(size of the archive)` bytes.
std::string Declaring(const std::vector<std::string>& names, std::uint64_t (*share)(std::uint64_t)) {
  // Each entry is 1000 deflated zeros whose declared size is overwritten, so the archive stays
  // small while declaring a lot.
  auto build = [&](std::uint64_t size) {
    ZipBuilder b;
    for (const std::string& name : names) {
      ZipRecord r = ZerosRecord(name, 1000);
      r.size = size;
      b.AddAndList(r);
    }
    return b.Finish();
  };
  // Builds twice: first with size 0 to measure the archive, then with the share of that length;
  // for a 1200-byte first build, the bound plus one is 200 * 1200 + 1 = 240001.
  return build(share(build(0).size()));
}

// One stored record whose local header names `local` while the central
// directory lists it as `listed`.
std::string NamedOtherwiseLocally(const std::string& local, const std::string& listed) {
  ZipBuilder b;
  ZipRecord r = StoredRecord(local, "data");
  // The local record is written under `local`, and its offset lets the directory entry added under
  // `listed` point at it.
  const std::uint64_t at = b.Add(r);
  r.name = listed;
  b.List(r, at);
  return b.Finish();
}

TEST(ZipReaderTest, ArchivesMadeToFillTheDiskAreRefusedWholeWhenOpened) {
  const struct {
    const char* what;
    std::string zip;
    std::string refusal;  // a part of the reason; empty: the archive opens
  } cases[] = {
      {"64 entries listing one deflated record",
       [] {
         ZipBuilder b;
         const std::uint64_t at = b.Add(ZerosRecord("f0", kMegabyte));
         // All 64 directory entries point at one offset; i = 0 lists "f0" again, so the first pair
         // reported is f0 and f1.
         for (int i = 0; i < 64; ++i) b.List(ZerosRecord("f" + std::to_string(i), kMegabyte), at);
         return b.Finish();
       }(),
       "entries \"f0\" and \"f1\" share bytes of the archive"},
      {"one record listed twice under its own name",
       [] {
         ZipBuilder b;
         const ZipRecord r = StoredRecord("a.txt", "aaaa");
         const std::uint64_t at = b.Add(r);
         b.List(r, at);
         b.List(r, at);
         return b.Finish();
       }(),
       "entries \"a.txt\" and \"a.txt\" share bytes of the archive"},
      {"a record inside another's stored data, listed after it",
       [] {
         ZipBuilder b;
         const ZipRecord inner = StoredRecord("inner.txt", "inner content");
         const ZipRecord outer = StoredRecord("outer.txt", ZipBuilder::LocalBytes(inner) + "tail");
         const std::uint64_t at = b.Add(outer);
         b.List(outer, at);
         // Thirty fixed bytes plus outer's name is where outer's stored data begins, and that data
         // starts with inner's local record.
         b.List(inner, at + 30 + outer.name.size());
         return b.Finish();
       }(),
       "entries \"outer.txt\" and \"inner.txt\" share bytes of the archive"},
      {"a local header naming another file", NamedOtherwiseLocally("../../evil.txt", "readme.txt"),
       "the local header of \"readme.txt\" names another file"},
      {"a local name that only starts with the entry's", NamedOtherwiseLocally("run.txt.exe", "run.txt"),
       "the local header of \"run.txt\" names another file"},
      {"one entry declaring one byte more than the bound",
       Declaring({"big.bin"}, [](std::uint64_t archive) { return kZipMaxExpansion * archive + 1; }),
       "more than 200 times the archive's"},
      {"two entries each below the bound, above it together",
       Declaring({"a.bin", "b.bin"}, [](std::uint64_t archive) { return kZipMaxExpansion / 2 * archive + 1; }),
       "more than 200 times the archive's"},
      {"ZIP64 sizes that wrap around 64 bits in sum",
       [] {
         ZipBuilder b;
         ZipRecord r = ZerosRecord("a.bin", 1000);
         // Added to the next entry's 1, this wraps to 0 in 64 bits; the expected message shows the
         // total held at UINT64_MAX instead.
         r.size = UINT64_MAX;
         b.AddAndList(r);
         r = ZerosRecord("b.bin", 1000);
         r.size = 1;
         b.AddAndList(r);
         return b.Finish();
       }(),
       "its entries declare 18446744073709551615 bytes, more than 200 times the archive's"},
      {"one entry declaring exactly the bound",
       Declaring({"big.bin"}, [](std::uint64_t archive) { return kZipMaxExpansion * archive; }), ""},
      {"deflated zeros at about 150 times, an empty file and a folder",
       [] {
         ZipBuilder b;
         // The empty file and the folder have no content bytes, and they must not count as sharing
         // bytes with their neighbours.
         b.AddAndList(ZerosRecord("zeros.bin", kMegabyte));
         b.AddAndList(StoredRecord("empty.txt", ""));
         b.AddAndList(StoredRecord("folder/", ""));
         return b.Finish();
       }(),
       ""},
  };
  for (const auto& c : cases) {
    MemorySource source(c.zip);
    ZipReader reader(source);
    std::string error;
    const bool opened = reader.Open(&error);
    if (c.refusal.empty()) {
      EXPECT_TRUE(opened) << c.what << ": " << error;
      EXPECT_FALSE(reader.refused()) << c.what;
      continue;
    }
    EXPECT_FALSE(opened) << c.what;
    EXPECT_TRUE(reader.refused()) << c.what;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
    // A refusal discards every entry, not just the entries that caused it.
    EXPECT_TRUE(reader.entries().empty()) << c.what;
  }
}

TEST(ZipReaderTest, TheTestWritersDeflatedZerosInflateToTheirDeclaredBytes) {
  // The table above relies on them being real content.
  ZipBuilder b;
  // 1048583 bytes is 64 full pieces of 16384 plus 7, so the last piece handed to the sink is
  // short.
  b.AddAndList(ZerosRecord("zeros.bin", kMegabyte + 7));
  MemorySource source(b.Finish());
  ZipReader reader(source);
  std::string error;
  ASSERT_TRUE(reader.Open(&error)) << error;
  std::size_t zeros = 0, others = 0;
  ASSERT_TRUE(reader.Extract(reader.entries().at(0),
                             [&](const std::uint8_t* data, std::size_t size, std::string*) {
                               // Counts zero and non-zero bytes separately, so any stray byte
                               // shows up in `others`.
                               for (std::size_t i = 0; i < size; ++i) (data[i] ? others : zeros)++;
                               return true;
                             },
                             &error))
      << error;
  EXPECT_EQ(zeros, kMegabyte + 7);
  EXPECT_EQ(others, 0u);
}

TEST(ZipReaderTest, ANameMarkedAsUtf8ThatIsNotNamesNoFile) {
  ZipBuilder b;
  // A valid three-byte UTF-8 sequence, kept byte for byte in the decoded name.
  b.AddAndList(StoredRecord("\xE4\xB8\xAD.txt", "a"));
  b.AddAndList(StoredRecord("bad\xC0\xAF.txt", "b"));
  std::string bytes = b.Finish();
  // Mark every directory entry's name as UTF-8 (general-purpose flag bit 11).
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // The flags sit at offsets 8 and 9 of each central directory header, little-endian, so 0x08 in
    // byte 9 is 0x0800, bit 11.
    bytes[at + 9] = static_cast<char>(bytes[at + 9] | 0x08);
  }
  MemorySource source(bytes);
  ZipReader reader(source);
  std::string error;
  ASSERT_TRUE(reader.Open(&error)) << error;
  ASSERT_EQ(reader.entries().size(), 2u);
  const ZipEntry& good = reader.entries()[0];
  const ZipEntry& bad = reader.entries()[1];
  EXPECT_EQ(good.name, "\xE4\xB8\xAD.txt");
  EXPECT_TRUE(good.problem.empty()) << good.problem;
  // Shown with U+FFFD, never decoded: the overlong form is no slash.
  EXPECT_EQ(bad.name, "bad\uFFFD\uFFFD.txt");
  EXPECT_EQ(bad.rawName, "bad\xC0\xAF.txt");
  const auto sink = [](const std::uint8_t*, std::size_t, std::string*) { return true; };
  // Open succeeds despite the bad name: the problem is stored on that entry and stops only its
  // extraction.
  EXPECT_TRUE(reader.Extract(good, sink, &error)) << error;
  EXPECT_FALSE(reader.Extract(bad, sink, &error));
  EXPECT_EQ(error, "its name is marked as UTF-8 but is not");
}

}  // namespace
}  // namespace update
