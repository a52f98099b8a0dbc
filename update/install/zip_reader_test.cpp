// The reader on archive bytes in memory: what the directory says, and how
// content reaches its sink.
#include "update/install/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "update/install/testing/test_zips.h"

namespace update {
namespace {

class MemorySource : public ZipByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(data, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

 private:
  std::string bytes_;
};

const ZipEntry* Find(const ZipReader& reader, const std::string& name) {
  for (const ZipEntry& e : reader.entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

TEST(ZipReaderTest, AnArchiveBehindAStubIsReadInPiecesOfAtMostTheBufferSize) {
  // A self-extracting archive starts with a program: every offset is shifted.
  MemorySource source(std::string(1000, 'M') + testing::ReadBytes(testing::TestZips() / "infozip64.zip"));
  ZipReader reader(source);
  std::string error;
  ASSERT_TRUE(reader.Open(&error)) << error;
  const ZipEntry* readme = Find(reader, "readme.txt");
  ASSERT_NE(readme, nullptr);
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
  EXPECT_EQ(content, testing::ReadBytes(testing::TestZips() / "tree/readme.txt"));
  EXPECT_EQ(largest, kZipPieceSize);
  const ZipEntry* folder = Find(reader, "docs/deep/");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->IsDirectory());
  EXPECT_FALSE(readme->IsDirectory());
}

TEST(ZipReaderTest, AttributesFollowTheHostThatMadeTheEntry) {
  ZipEntry dos;
  dos.host = 0;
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
  EXPECT_EQ(unix.Attributes().permissions, 0755u);
}

TEST(ZipReaderTest, ADirectoryThatClaimsMoreEntriesThanItCanHoldIsRefusedBeforeAnyAllocation) {
  std::string bytes = testing::ReadBytes(testing::TestZips() / "python.zip");
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  bytes[end + 10] = bytes[end + 11] = '\xff';
  MemorySource source(bytes);
  ZipReader reader(source);
  std::string error;
  EXPECT_FALSE(reader.Open(&error));
  EXPECT_EQ(error, "the end record claims 65535 entries, more than the directory can hold");
}

}  // namespace
}  // namespace update
