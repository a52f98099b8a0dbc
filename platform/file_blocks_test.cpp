/*
 * Tests ReadFileBlocks inside a temporary root. The cases cover block sizes with a short last
 * block and an empty file, and a stop when the callback answers false. They also check that pipes,
 * devices and folders are refused while links to regular files are followed.
 */
#include "platform/file_blocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/testdata/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileBlocksTest : public testing::TempMachineRoot {
 protected:
  // The blocks a full read hands over, and the result.
  BlockRead ReadAll(const std::string& path, size_t blockSize, std::vector<std::string>* blocks) {
    return ReadFileBlocks(path, blockSize, [&](const char* data, size_t size) {
      blocks->emplace_back(data, size);
      return true;
    });
  }
};

TEST_F(FileBlocksTest, RegularFilesComeInWholeBlocksWithAShortLastOne) {
  struct Case {
    size_t size;
    std::vector<size_t> blocks;
  } cases[] = {{0, {}}, {3, {3}}, {4, {4}}, {9, {4, 4, 1}}};
  std::string path = root_ + "/f.bin";
  for (const Case& c : cases) {
    std::string content;
    for (size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i);
    // The same path is rewritten for each case, and the ofstream temporary flushes and closes
    // before the read.
    std::ofstream(path, std::ios::binary) << content;
    std::vector<std::string> blocks;
    ASSERT_EQ(ReadAll(path, 4, &blocks), BlockRead::kDone) << c.size;
    std::vector<size_t> sizes;
    std::string joined;
    for (const std::string& b : blocks) {
      sizes.push_back(b.size());
      joined += b;
    }
    EXPECT_EQ(sizes, c.blocks) << c.size;
    EXPECT_EQ(joined, content);
  }
}

TEST_F(FileBlocksTest, AnAnswerOfFalseStopsTheRead) {
  std::string path = root_ + "/big.bin";
  std::ofstream(path, std::ios::binary) << std::string(10000, 'x');
  int calls = 0;
  // The callback answers true on calls 1 and 2 and false on call 3, so only 3 of the 100 blocks
  // are handed over.
  EXPECT_EQ(ReadFileBlocks(path, 100, [&](const char*, size_t) { return ++calls < 3; }),
            BlockRead::kStopped);
  EXPECT_EQ(calls, 3);
}

TEST_F(FileBlocksTest, OnlyRegularFilesAreRead) {
  // A pipe without a writer would block an ordinary open for good.
  std::string fifo = root_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to /dev/zero leads to a device that would never reach end of file if it were read.
  fs::create_symlink("/dev/zero", root_ + "/endless");
  fs::create_directories(root_ + "/folder");
  std::string regular = root_ + "/target";
  std::ofstream(regular) << "through a link";
  fs::create_symlink(regular, root_ + "/link");

  std::vector<std::string> blocks;
  EXPECT_EQ(ReadAll(fifo, 64, &blocks), BlockRead::kNotRegular);
  EXPECT_EQ(ReadAll(root_ + "/endless", 64, &blocks), BlockRead::kNotRegular);
  EXPECT_EQ(ReadAll(root_ + "/folder", 64, &blocks), BlockRead::kNotRegular);
  EXPECT_EQ(ReadAll(root_ + "/missing", 64, &blocks), BlockRead::kOpenFailed);
  // No refused path handed over a block, because the type check runs before any read.
  EXPECT_TRUE(blocks.empty());
  // The link is followed to the regular file behind it, which fits in one 64-byte block.
  EXPECT_EQ(ReadAll(root_ + "/link", 64, &blocks), BlockRead::kDone);
  EXPECT_EQ(blocks, std::vector<std::string>{"through a link"});
}

}  // namespace
}  // namespace platform
