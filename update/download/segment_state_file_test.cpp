// The resume file: its bytes, what a load accepts, and records that grow.
#include "update/download/segment_state_file.h"

#include <gtest/gtest.h>

#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"
#include "update/download/testing/download_bytes.h"

namespace update {
namespace {

using platform::testing::ReadFile;

// Builds one HTTP record with fixed ids, host "h" and path "/p". Only the range and the done count
// vary, so every record built here encodes to the same 59 bytes the first test asserts.
SegmentRecord Record(std::uint64_t start, std::uint64_t length, std::uint64_t done) {
  SegmentRecord r;
  r.protocol = Protocol::Http;
  r.fileId = 1;
  r.segmentId = 2;
  r.start = start;
  r.length = length;
  r.done = done;
  r.host = "h";
  r.path = "/p";
  r.port = 80;
  r.blockSize = 204800;
  return r;
}

TEST(SegmentStateFileTest, RecordsAreLaidOutLittleEndianWithTheirOwnOffsets) {
  // The first start is above 32 bits, so both of its 32-bit halves are non-zero. The second record
  // is empty, and its status is set to 0 to differ from the first record's -1.
  std::vector<SegmentRecord> records = {Record(0x100000000ull + 5, 3, 1), Record(0, 0, 0)};
  records[1].status = 0;
  const std::string bytes = SegmentStateFile::Encode(records);
  const std::string first = std::string("\xFF\xFF\xFF\xFF", 4) +  // status -1
                            std::string("\x01\0\0\0\x01\0\0\0\x02\0\0\0\x08\0\0\0", 16) +
                            std::string("\x05\0\0\0\x01\0\0\0", 8) +  // start low, high
                            std::string("\x03\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16) +
                            std::string("h\0/p\0\0\0", 7) + std::string("\x50\0\0\0\0\x20\x03\0", 8);
  ASSERT_EQ(first.size(), 56u + 3u);  // 56 plus the string lengths
  EXPECT_EQ(bytes.substr(8, first.size()), first);
  // Encode writes each record's offset back into the vector: 8 right after the header, then 8 + 59
  // = 67.
  EXPECT_EQ(records[0].stateOffset, 8u);
  EXPECT_EQ(records[1].stateOffset, 8u + first.size());
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x7A\0\0\0\x02\0\0\0", 8));  // 4 + 2 records of 59 bytes
  std::vector<SegmentRecord> back;
  // The round trip must restore the split 64-bit start, both statuses and the strings.
  ASSERT_TRUE(SegmentStateFile::Decode(bytes, &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].start, records[0].start);
  EXPECT_EQ(back[0].status, -1);
  EXPECT_EQ(back[1].status, 0);
  EXPECT_EQ(back[0].path, "/p");
}

TEST(SegmentStateFileTest, AFileThatDoesNotDescribeTheDownloadIsNotLoaded) {
  testing::TempFolder temp;
  const std::string path = (temp.path() / "t.dat").string();
  auto tiled = [] { return std::vector<SegmentRecord>{Record(0, 100, 100), Record(100, 50, 10)}; };
  auto encode = [](std::vector<SegmentRecord> r) { return SegmentStateFile::Encode(r); };
  std::string wrongOffset = encode(tiled());
  // Patches a byte inside the first record so it no longer names the offset 8 where it sits.
  wrongOffset[8 + 16] = 9;
  std::vector<SegmentRecord> gap = tiled();
  gap[1].start = 101;
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t fileSize;
    std::int64_t targetSize;
  };
  // Each case must be refused. The gap case leaves [100, 101) uncovered and uses fileSize 151 to
  // match its end. In the last-but-one case, the second record's 10 done bytes reach byte 110 of a
  // 109-byte target.
  const Case cases[] = {
      {"short", encode(tiled()).substr(0, 40), 150, 150},
      {"trailing bytes", encode(tiled()) + "x", 150, 150},
      {"record at another offset", wrongOffset, 150, 150},
      {"ranges with a gap", encode(gap), 151, 151},
      {"another file size", encode(tiled()), 200, 200},
      {"claims bytes the target lacks", encode(tiled()), 150, 109},
      {"no records", std::string("\x04\0\0\0\0\0\0\0", 8), 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(path, c.bytes);
    SegmentStateFile file;
    std::vector<SegmentRecord> records;
    EXPECT_FALSE(file.Load(path, c.fileSize, c.targetSize, &records));
  }
  // The same records load once the target holds 110 bytes, exactly 100 + 10.
  testing::WriteFile(path, encode(tiled()));
  SegmentStateFile file;
  std::vector<SegmentRecord> records;
  ASSERT_TRUE(file.Load(path, 150, 110, &records));
  EXPECT_EQ(records[1].done, 10u);
}

// Three records of one size, at offsets fixed by Create. Later commits must find each record where
// the file now holds it.
TEST(SegmentStateFileTest, ProgressIsRewrittenInPlaceAndAGrownRecordRewritesTheWholeFile) {
  testing::TempFolder temp;
  const std::string path = (temp.path() / "t.dat").string();
  std::vector<SegmentRecord> records = {Record(0, 100, 0), Record(100, 100, 0), Record(200, 100, 0)};
  SegmentStateFile file;
  ASSERT_TRUE(file.Create(path, &records));
  const std::size_t sizeBefore = ReadFile(path).size();
  // Only done changes, so the record keeps its length and is rewritten in place, and the file size
  // must stay the same.
  file.Commit(records[1], [](SegmentRecord& r) { r.done = 40; });
  EXPECT_EQ(ReadFile(path).size(), sizeBefore);
  // A host 25 bytes longer than "h" grows the record. The whole file is rewritten, and records[2]
  // moves 25 bytes later.
  file.Commit(records[0], [](SegmentRecord& r) {
    r.host = "a-much-longer-host.example";
    r.done = 7;
  });
  // This commit must land at records[2]'s new offset. Reading back its untouched host shows that
  // the stored offset followed the rewrite.
  file.Commit(records[2], [](SegmentRecord& r) { r.done = 100; });
  std::vector<SegmentRecord> back;
  ASSERT_TRUE(SegmentStateFile::Decode(ReadFile(path), &back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].host, "a-much-longer-host.example");
  EXPECT_EQ(back[0].done, 7u);
  EXPECT_EQ(back[1].done, 40u);
  EXPECT_EQ(back[2].done, 100u);
  EXPECT_EQ(back[2].host, "h");
}

}  // namespace
}  // namespace update
