/*
 * Tests PositionalFile on a fresh temporary folder per test: how each open mode treats missing and
 * existing files, reads and writes at offsets with gaps and short reads, truncation both ways, the
 * pinned mode surviving a rename over its name, and threads writing interleaved blocks through one
 * object with no shared position. ReadBack wraps ReadAt so a read shows only the bytes actually
 * returned.
 */
#include "platform/positional_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using Mode = PositionalFile::Mode;

class PositionalFileTest : public ::testing::Test {
 protected:
  // The buffer is prefilled with '?' and cut to the returned count, so unread bytes never appear;
  // a failed read yields "" and a failed expectation.
  static std::string ReadBack(PositionalFile& file, uint64_t offset, size_t size) {
    std::string bytes(size, '?');
    const int64_t got = file.ReadAt(offset, bytes.data(), size);
    EXPECT_GE(got, 0);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
  }

  // Each test gets its own folder, so the file names repeat between tests without clashing.
  platform::testing::TempFolder dir_{"lt-positional"};
};

TEST_F(PositionalFileTest, OpenModesKeepCreateOrRefuse) {
  const std::string path = dir_.File("file");
  int error = 0;
  // The file does not exist yet, so both non-creating modes must refuse it.
  EXPECT_FALSE(PositionalFile::Open(path, Mode::OpenExisting, &error).valid());
  EXPECT_NE(error, 0) << "the system's reason is given";
  // Reset so this check proves ReadOnly sets the error itself.
  error = 0;
  EXPECT_FALSE(PositionalFile::Open(path, Mode::ReadOnly, &error).valid());
  EXPECT_NE(error, 0);

  ASSERT_TRUE(WriteFileAtomically(path, "content"));
  {
    // OpenAlways on an existing file keeps its 7 bytes of "content".
    PositionalFile kept = PositionalFile::Open(path, Mode::OpenAlways);
    ASSERT_TRUE(kept.valid());
    EXPECT_EQ(kept.Size(), 7);
    PositionalFile readOnly = PositionalFile::Open(path, Mode::ReadOnly);
    ASSERT_TRUE(readOnly.valid()) << "a second handle on one file";
    EXPECT_EQ(ReadBack(readOnly, 0, 7), "content");
    EXPECT_FALSE(readOnly.WriteAt(0, "x", 1));
  }
  PositionalFile emptied = PositionalFile::Open(path, Mode::CreateEmpty);
  ASSERT_TRUE(emptied.valid());
  EXPECT_EQ(emptied.Size(), 0);
  // OpenAlways on a missing name creates an empty file.
  PositionalFile created = PositionalFile::Open(dir_.File("new"), Mode::OpenAlways);
  ASSERT_TRUE(created.valid());
  EXPECT_EQ(created.Size(), 0);
}

TEST_F(PositionalFileTest, ReadsAndWritesAtOffsetsAndTruncates) {
  PositionalFile file = PositionalFile::Open(dir_.File("file"), Mode::CreateEmpty);
  ASSERT_TRUE(file.valid());
  // Writing at 10 first grows the file to 14 bytes and leaves bytes 4 to 9 as a gap.
  ASSERT_TRUE(file.WriteAt(10, "tail", 4));
  ASSERT_TRUE(file.WriteAt(0, "head", 4));
  EXPECT_EQ(file.Size(), 14);
  EXPECT_EQ(ReadBack(file, 0, 14), std::string("head") + std::string(6, '\0') + "tail") << "the gap reads as zeros";
  // At offset 12 of a 14-byte file only 2 bytes remain: "il".
  EXPECT_EQ(ReadBack(file, 12, 100), "il") << "short at the end";
  EXPECT_EQ(ReadBack(file, 14, 10), "");
  // Reading far past the end returns 0 bytes, not an error.
  EXPECT_EQ(ReadBack(file, 1000, 10), "");
  ASSERT_TRUE(file.Truncate(2));
  EXPECT_EQ(file.Size(), 2);
  EXPECT_EQ(ReadBack(file, 0, 10), "he");
  // Growing by truncation pads with zeros: "he" followed by three zero bytes.
  ASSERT_TRUE(file.Truncate(5));
  EXPECT_EQ(ReadBack(file, 0, 10), std::string("he") + std::string(3, '\0'));

  PositionalFile invalid;
  // A default-constructed object is invalid and its size is -1.
  EXPECT_EQ(invalid.Size(), -1);
}

// A pinned file is the file that was opened, whatever becomes of its name:
// Windows keeps writers and renames out while it is open; on Linux the name
// may be taken, and the handle and its opened path still lead to the old file.
TEST_F(PositionalFileTest, APinnedFileStaysTheFileThatWasOpened) {
  const std::string path = dir_.File("package.zip");
  ASSERT_TRUE(WriteFileAtomically(path, "checked bytes"));
  ASSERT_TRUE(WriteFileAtomically(dir_.File("other"), "other bytes"));
  int error = 0;
  // A folder path opens on Linux but fails the regular-file check.
  EXPECT_FALSE(PositionalFile::Open(dir_.path().string(), Mode::ReadOnlyPinned, &error).valid()) << "a folder";
  EXPECT_NE(error, 0);

  PositionalFile pinned = PositionalFile::Open(path, Mode::ReadOnlyPinned);
  ASSERT_TRUE(pinned.valid());
  EXPECT_FALSE(pinned.WriteAt(0, "x", 1));
  std::error_code swapped;
  // The error_code form reports a failed rename instead of throwing.
  std::filesystem::rename(dir_.File("other"), path, swapped);
#ifdef _WIN32
  EXPECT_TRUE(swapped) << "no rename over a pinned file";
  EXPECT_FALSE(PositionalFile::Open(path, Mode::OpenExisting).valid()) << "no writer while it is pinned";
#else
  // On Linux the rename must succeed: the name now holds "other bytes".
  ASSERT_FALSE(swapped) << swapped.message();
#endif
  // The pinned handle still reads the bytes of the file it opened.
  EXPECT_EQ(ReadBack(pinned, 0, 100), "checked bytes");
  std::string opened;
  // Read by OpenedPath rather than by name, which on Linux now leads to the other file.
  ASSERT_TRUE(ReadWholeFile(pinned.OpenedPath(), &opened)) << pinned.OpenedPath();
  EXPECT_EQ(opened, "checked bytes");
}

TEST_F(PositionalFileTest, ThreadsWritingDisjointRangesShareNoPosition) {
  // 4 threads times 64 blocks of 4096 bytes: 256 blocks, 1048576 bytes in all.
  constexpr int kThreads = 4, kBlocks = 64;
  constexpr size_t kBlock = 4096;
  PositionalFile file = PositionalFile::Open(dir_.File("file"), Mode::CreateEmpty);
  ASSERT_TRUE(file.valid());
  std::vector<std::thread> writers;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Interleaved blocks: thread t owns every kThreads-th one.
      for (int b = t; b < kThreads * kBlocks; b += kThreads) {
        // The letter comes from the block index: block 27 is filled with 'b'.
        const std::string block(kBlock, static_cast<char>('a' + b % 26));
        // Each thread counts only in its own slot, so no counter is shared.
        if (!file.WriteAt(static_cast<uint64_t>(b) * kBlock, block.data(), block.size())) ++failures[t];
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  std::string all;
  ASSERT_TRUE(ReadWholeFile(dir_.File("file"), &all));
  // All 256 blocks must be there, with no overlap and no gap: 1048576 bytes.
  ASSERT_EQ(all.size(), kThreads * kBlocks * kBlock);
  for (int b = 0; b < kThreads * kBlocks; ++b)
    ASSERT_EQ(all.substr(b * kBlock, kBlock), std::string(kBlock, static_cast<char>('a' + b % 26))) << "block " << b;
}

}  // namespace
}  // namespace platform
