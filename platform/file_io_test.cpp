/*
 * Tests the file helpers in file_io.h inside the fixture's TempFolder, which gtest builds anew for
 * each test. The cases cover non-ASCII names, replacing a file whole, reads and their failure
 * codes, appends from several threads, and the per-folder lock. Each case makes its files through
 * the helpers under test and then compares the folder's listing from testing::NamesIn, so any
 * temporary file left behind shows up as an extra name.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_blocks.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
};

TEST_F(FileIo, NonAsciiNamesAreTakenAsUtf8) {
  const std::string folderName = "\xE6\x96\x87\xE6\xA1\xA3";       // 文档
  const std::string fileName = "\xE9\x85\x8D\xE7\xBD\xAE.ini";     // 配置.ini
  // The folder is made from a u8string path so std::filesystem takes these bytes as UTF-8; the
  // helpers get the same bytes as a plain std::string.
  fs::create_directory(folder_.path() / fs::path(std::u8string(folderName.begin(), folderName.end())));
  const std::string file = folder_.File(folderName + "/" + fileName);

  ASSERT_TRUE(WriteFileAtomically(file, "[Main]\r\nKey=1\r\n"));
  // An exact one-name listing also proves the atomic write left no temporary sibling.
  EXPECT_EQ(testing::NamesIn(folder_.path() / fs::path(std::u8string(folderName.begin(), folderName.end()))),
            std::vector<std::string>{fileName})
      << "written under its own name, and nothing left beside it";
  // FileExists and DirectoryExists must tell the file from its folder under the same non-ASCII
  // path.
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(folder_.File(folderName)));
  EXPECT_FALSE(FileExists(folder_.File(folderName)));

  std::string content;
  ASSERT_TRUE(ReadWholeFile(file, &content));
  EXPECT_EQ(content, "[Main]\r\nKey=1\r\n");
  std::string blocks;
  // The block size of 4 is less than the 15-byte content, so it is handed over in pieces;
  // appending each piece and returning true to go on must rebuild the bytes.
  EXPECT_EQ(ReadFileBlocks(file, 4, [&](const char* data, size_t size) { return blocks.append(data, size), true; }),
            BlockRead::kDone);
  EXPECT_EQ(blocks, content);
}

TEST_F(FileIo, ReplacingKeepsOneWholeFileAndFailuresLeaveNothingBehind) {
  const std::string file = folder_.File("settings.ini");
  // Replacing a 100000-byte file with 5 bytes must leave no tail of the old content.
  ASSERT_TRUE(WriteFileAtomically(file, std::string(100000, 'a')));
  ASSERT_TRUE(WriteFileAtomically(file, "short"));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(file, &content));
  EXPECT_EQ(content, "short");
  EXPECT_EQ(testing::NamesIn(folder_.path()), std::vector<std::string>{"settings.ini"});

  // A failed write must return false and leave no temporary file, as the listing that follows
  // checks.
  EXPECT_FALSE(WriteFileAtomically(folder_.File("missing-folder/settings.ini"), "x"));
  EXPECT_FALSE(WriteFileAtomically(folder_.File(""), "x")) << "the folder itself";
  EXPECT_EQ(testing::NamesIn(folder_.path()), std::vector<std::string>{"settings.ini"});

  int error = 0;
  content = "untouched";
  // On failure the optional third argument receives a nonzero error code.
  EXPECT_FALSE(ReadWholeFile(folder_.File("missing.ini"), &content, &error));
  EXPECT_NE(error, 0);
  EXPECT_EQ(ReadFileBlocks(folder_.File("missing.ini"), 4, [](const char*, size_t) { return true; }),
            BlockRead::kOpenFailed);
  // A folder opens but is not a regular file, so it gets kNotRegular rather than kOpenFailed.
  EXPECT_EQ(ReadFileBlocks(folder_.path().string(), 4, [](const char*, size_t) { return true; }),
            BlockRead::kNotRegular);
}

// Appenders on several threads: every record whole, none lost; a missing
// folder is a failure, not a file made somewhere else.
TEST_F(FileIo, AppendsLandWholeAtTheEnd) {
  const std::string file = folder_.File("\xE6\x97\xA5\xE5\xBF\x97.txt");  // 日志.txt
  ASSERT_TRUE(AppendToFile(file, "first\r\n"));
  // 4 threads each append 200 records of 1000 letters and a newline, 800 records after the first
  // line.
  constexpr int kThreads = 4, kRecords = 200;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string record = std::string(1000, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kRecords; ++i) {
        if (!AppendToFile(file, record)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);

  std::string content;
  ASSERT_TRUE(ReadWholeFile(file, &content));
  // rfind at position 0 checks that the file starts with the first record.
  ASSERT_EQ(content.rfind("first\r\n", 0), 0u);
  std::vector<int> perThread(kThreads);
  // sizeof counts the literal's terminating NUL, so subtracting 1 gives 7, the length of
  // "first\r\n".
  size_t at = sizeof("first\r\n") - 1;
  while (at < content.size()) {
    const size_t end = content.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(at, end - at);
    ASSERT_EQ(line.size(), 1000u);
    // A record that is not one letter throughout means two appends were interleaved.
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "records mixed";
    // 'a' + t was each thread's letter, so subtracting 'a' gives the thread index 0 to 3.
    ++perThread[line[0] - 'a'];
    at = end + 1;
  }
  EXPECT_EQ(perThread, std::vector<int>(kThreads, kRecords));

  EXPECT_FALSE(AppendToFile(folder_.File("missing-folder/log.txt"), "x"));
  EXPECT_FALSE(DirectoryExists(folder_.File("missing-folder")));
}

// Two spellings of one folder are one lock: the second holder gets it only
// after the first has let it go.
TEST_F(FileIo, FolderLockIsOnePerFolderHoweverItIsSpelled) {
  fs::create_directory(folder_.path() / "sub");
  std::atomic<bool> firstReleased{false}, secondWaiting{false}, secondLocked{false};
  bool secondSawRelease = false;
  std::thread second;
  {
    FolderLock first(folder_.File("a.ini"));
    ASSERT_TRUE(first.locked());
    second = std::thread([&] {
      secondWaiting = true;
      // "sub/../b.ini" lies in the same folder as "a.ini"; this blocks until the first lock is
      // released.
      FolderLock other(folder_.File("sub/../b.ini"));
      // Read straight after the lock is taken: true proves the lock was not granted before the
      // release.
      secondSawRelease = firstReleased;
      secondLocked = other.locked();
    });
    // Waits until the second thread is about to ask for the lock.
    ASSERT_TRUE(testing::Eventually([&] { return secondWaiting.load(); }));
    // Room for a broken lock to let the second holder in early; a working one
    // passes however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondLocked);
    // Set before the closing brace destroys first, so a holder that enters only after the release
    // always sees true.
    firstReleased = true;
  }
  second.join();
  EXPECT_TRUE(secondLocked);
  EXPECT_TRUE(secondSawRelease);
  // No lock is taken for a folder that does not exist.
  EXPECT_FALSE(FolderLock(folder_.File("missing-folder/a.ini")).locked());
}

}  // namespace
}  // namespace platform
