// The downloader against a small server of the test's own, over the system's
// sockets: ranges, a server that ignores them, and a stop and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "update/download/file_batch.h"
#include "update/download/segmented_downloader.h"
#include "update/download/testing/download_bytes.h"
#include "update/download/testing/range_server.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"

namespace update {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFile;
using testing::DoneInStateFile;
using testing::PatternBytes;
using testing::RangeServer;

// The target sits under "out/", which does not exist yet, so each fetch also has LN_nn create the
// folder.
class LoopbackDownloadTest : public ::testing::Test {
 protected:
  std::string Target(const std::string& name) const { return temp_.text() + "/out/" + name; }
  // One URL ended by "\r\n", no progress window and a one-second tick. The id defaults to 1.
  static int Fetch(const RangeServer& server, const std::string& target, int id = 1) {
    return LN_nn(server.Url("/pkg.bin") + "\r\n", target, 0, id, 1000);
  }

  testing::TempFolder temp_;
};

// 120000 bytes split five ways gives ranges of 24000, from "bytes=0-23999" to
// "bytes=96000-119999".
TEST_F(LoopbackDownloadTest, TheFileArrivesWholeFromFiveRangesOrFromOneWholeAnswer) {
  const std::size_t size = 120000;
  struct Case {
    bool ignoreRanges;
    std::vector<std::string> asked;
  } cases[] = {
      {false, {"bytes=0-23999", "bytes=24000-47999", "bytes=48000-71999", "bytes=72000-95999",
               "bytes=96000-119999"}},
      // Every range is answered with the whole file: the job falls back to one.
      {true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ignoreRanges);
    RangeServer server(PatternBytes(size));
    ASSERT_TRUE(server.running());
    if (c.ignoreRanges) server.IgnoreRanges();
    const std::string target = Target(c.ignoreRanges ? "whole.bin" : "ranged.bin");
    ASSERT_EQ(Fetch(server, target), 1);
    EXPECT_EQ(ReadFile(target), PatternBytes(size));
    // A finished download leaves no resume file.
    EXPECT_FALSE(std::filesystem::exists(SegmentStateFile::PathFor(target)));
    if (!c.ignoreRanges) {
      EXPECT_EQ(server.Ranges(), c.asked);
    }
  }
}

TEST_F(LoopbackDownloadTest, AStoppedJobAnswersStoppedAndTheNextRunAsksOnlyForWhatIsMissing) {
  // Five ranges of 400 000 bytes, each held after 250 000: every range has
  // written its first block, and none can finish before the stop.
  const std::size_t size = 2000000;
  RangeServer server(PatternBytes(size));
  ASSERT_TRUE(server.running());
  server.HoldRangesAfter(250000);
  const std::string target = Target("big.bin");
  auto first = std::async(std::launch::async, [&] { return Fetch(server, target, 7); });
  // Waits until the resume file counts at least five blocks in all. The per-record checks below
  // confirm that every range wrote one.
  ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= 5 * kBlockSize; }, std::chrono::seconds(20)));
  EXPECT_EQ(LN_Stop(7), 1);
  EXPECT_EQ(first.get(), kDownloadStopped);

  std::vector<SegmentRecord> records;
  ASSERT_TRUE(SegmentStateFile::Decode(ReadFile(SegmentStateFile::PathFor(target)), &records));
  ASSERT_EQ(records.size(), 5u);
  std::uint64_t kept = 0;
  std::vector<std::string> missing;
  for (const SegmentRecord& r : records) {
    EXPECT_GE(r.done, kBlockSize);
    EXPECT_LE(r.done, 250000u);
    kept += r.done;
    // What a range still lacks runs from start + done to its last byte, start + length - 1,
    // inclusive. Sorting matches the order the server's list is compared in.
    missing.push_back("bytes=" + std::to_string(r.start + r.done) + "-" + std::to_string(r.start + r.length - 1));
  }
  std::sort(missing.begin(), missing.end());

  // Only the second run's requests are compared. Releasing the hold lets its ranges run to the
  // end.
  server.ForgetRequests();
  server.Release();
  // Id 7 is free again because the stopped job was erased. The new run must load the resume file
  // and request only the missing ranges.
  ASSERT_EQ(Fetch(server, target, 7), 1);
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  EXPECT_EQ(server.Ranges(), missing);
  // The bytes sent for ranges equal exactly what the first run lacked.
  EXPECT_EQ(server.RangedBytesSent(), size - kept);
  EXPECT_FALSE(std::filesystem::exists(SegmentStateFile::PathFor(target)));
}

}  // namespace
}  // namespace update
