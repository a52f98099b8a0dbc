// The downloader against a real nginx: ranges, redirects, stop and resume,
// progress reports, and answers it must not write.
#include "update/download/segmented_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "platform/testing/files.h"
#include "update/download/segment_state_file.h"
#include "update/download/testing/download_peers.h"

namespace update {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFile;
using testing::DoneInStateFile;
using testing::NginxPeer;
using testing::PatternBytes;
using testing::TempFolder;

class SegmentedDownloadTest : public ::testing::Test {
 protected:
  // An empty error() means the nginx peer under the temp folder started.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    nginx_ = std::make_unique<NginxPeer>(temp_.path() / "nginx");
    ASSERT_EQ(nginx_->error(), "");
  }
  std::string Target(const std::string& name) const { return (temp_.path() / "out" / name).string(); }
  int Fetch(const std::string& path, const std::string& target, platform::WindowHandle window = 0, int id = 1) {
    return LN_nn(nginx_->Url(path) + "\r\n", target, window, id, 1000);
  }
  // The ranges asked for after the first `skip` lines of the access log.
  std::vector<std::string> Ranges(std::size_t skip) const {
    std::vector<std::string> ranges;
    auto lines = nginx_->AccessLog();
    for (std::size_t i = skip; i < lines.size(); ++i) {
      if (lines[i].range != "-") ranges.push_back(lines[i].range);
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  TempFolder temp_;
  std::unique_ptr<NginxPeer> nginx_;
};

// 51200 bytes is the smallest size split five ways, into 51200 / 5 = 10240 bytes each. One byte
// less is fetched as a single range.
TEST_F(SegmentedDownloadTest, FilesAboveTheLimitAreFetchedAsFiveRangesAndSmallerOnesAsOne) {
  struct Case {
    std::size_t size;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {51199, {"bytes=0-51198"}},
      {51200, {"bytes=0-10239", "bytes=10240-20479", "bytes=20480-30719", "bytes=30720-40959", "bytes=40960-51199"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "p" + std::to_string(c.size) + ".bin";
    // Counted before serving, so log lines of earlier cases are not counted.
    const std::size_t skip = nginx_->AccessLog().size();
    nginx_->Serve(name, PatternBytes(c.size));
    ASSERT_EQ(Fetch("/files/" + name, Target(name)), 1);
    EXPECT_EQ(ReadFile(Target(name)), PatternBytes(c.size));
    EXPECT_FALSE(std::filesystem::exists(SegmentStateFile::PathFor(Target(name))));
    // nginx logs a request just after its last byte.
    EXPECT_TRUE(Eventually([&] { return Ranges(skip).size() >= c.ranges.size(); }));
    EXPECT_EQ(Ranges(skip), c.ranges);
  }
}

// The target ends in "/", so the file takes the URL's name "pkg.bin", and both missing folders are
// created.
TEST_F(SegmentedDownloadTest, APermanentRedirectIsFollowedAndAFolderTargetTakesTheUrlsName) {
  nginx_->Serve("pkg.bin", PatternBytes(120000));
  const std::string folder = (temp_.path() / "deep/er/").string();
  ASSERT_EQ(LN_nn(nginx_->Url("/old/pkg.bin") + "\r\n", folder, 0, 2, 1000), 1);
  EXPECT_EQ(ReadFile(folder + "pkg.bin"), PatternBytes(120000));
  int redirects = 0, partial = 0;
  EXPECT_TRUE(Eventually([&] {
    redirects = partial = 0;
    for (const auto& l : nginx_->AccessLog()) {
      redirects += l.status == 301 && l.uri == "/old/pkg.bin";
      partial += l.status == 206 && l.uri == "/files/pkg.bin";
    }
    return partial >= 5;
  }));
  // Each of the six requests is sent to the old URL and redirected; the redirect target is not
  // reused.
  EXPECT_EQ(redirects, 6);  // the probe and each of the five ranges
  EXPECT_EQ(partial, 5);
  // The last answer the engine read was a 206 to one of the ranges.
  EXPECT_EQ(LN_LastHttpStatus(), 206);
}

TEST_F(SegmentedDownloadTest, AStoppedJobAnswersStoppedAndTheNextRunFetchesOnlyWhatIsMissing) {
  const std::size_t size = 3000000;
  nginx_->Serve("big.bin", PatternBytes(size));
  const std::string target = Target("big.bin");
  auto first = std::async(std::launch::async, [&] { return Fetch("/slow/big.bin", target, 0, 7); });
  // The "/slow/" path lets the test observe progress before the stop. The wait needs at least
  // 400000 bytes recorded as done.
  ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= 400000; }, std::chrono::seconds(20)));
  EXPECT_EQ(LN_Stop(7), 1);
  EXPECT_EQ(first.get(), kDownloadStopped);
  const std::uint64_t kept = DoneInStateFile(target);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, size);
  // The probe and the five ranges of the first run, logged once nginx saw them end.
  constexpr std::size_t kRequestsPerRun = 6;
  // Waits for the first run's six log lines before taking the count, so late lines are not charged
  // to the second run.
  ASSERT_TRUE(Eventually([&] { return nginx_->AccessLog().size() >= kRequestsPerRun; }));
  const std::size_t linesBefore = nginx_->AccessLog().size();

  ASSERT_EQ(Fetch("/slow/big.bin", target, 0, 7), 1);
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  EXPECT_TRUE(Eventually([&] { return nginx_->AccessLog().size() >= linesBefore + kRequestsPerRun; }));
  // The resumed run's ranges carry exactly the bytes the resume file did not count as done.
  EXPECT_EQ(nginx_->RangedBytesSent(linesBefore), static_cast<long long>(size - kept));
  EXPECT_FALSE(std::filesystem::exists(SegmentStateFile::PathFor(target)));
}

TEST_F(SegmentedDownloadTest, StopForAJobThatDoesNotRunReturnsAtOnce) { EXPECT_EQ(LN_Stop(12345), 1); }

// The window is created and pumped on the test thread while the job runs on another, as LN_nn
// requires. The reports vector is touched only on the pumping thread.
TEST_F(SegmentedDownloadTest, TheProgressWindowGetsRisingReportsAndAFinalOneAt100) {
  platform::testing::EnsureApplication();
  const std::size_t size = 1000000;
  nginx_->Serve("progress.bin", PatternBytes(size));
  std::vector<std::pair<ProgressReport, std::intptr_t>> reports;
  platform::testing::RecordingWindow window([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    // wparam points to the report and lparam tells a running report from the final one.
    if (msg == UM_SEGMENT_PROGRESS) reports.emplace_back(*reinterpret_cast<const ProgressReport*>(w), l);
    return std::intptr_t{0};
  });
  const platform::WindowHandle handle = window.handle();
  auto job = std::async(std::launch::async, [&] {
    // A tick of 100 ms on the slow path gives several running reports before the final one.
    return LN_nn(nginx_->Url("/slow/progress.bin") + "\r\n", Target("progress.bin"), handle, 3, 100);
  });
  ASSERT_TRUE(platform::testing::PumpUntil(
      [&] { return !reports.empty() && reports.back().second == kProgressFinal; }, 30000));
  ASSERT_EQ(job.get(), 1);
  ASSERT_GE(reports.size(), 3u);
  // Every report but the last is a running report for job 3 with the full size, and received and
  // percent never fall.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    const ProgressReport& r = reports[i].first;
    EXPECT_EQ(reports[i].second, kProgressRunning);
    EXPECT_EQ(r.running, 1);
    EXPECT_EQ(r.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(r.jobId, 3);
    if (i > 0) {
      EXPECT_GE(r.received, reports[i - 1].first.received);
      EXPECT_GE(r.percent, reports[i - 1].first.percent);
    }
  }
  // The final report stops the job's run, reaches 100 percent with every byte received, and has no
  // speed.
  const ProgressReport& last = reports.back().first;
  EXPECT_EQ(last.running, 0);
  EXPECT_EQ(last.percent, 100);
  EXPECT_EQ(last.received, static_cast<std::int64_t>(size));
  EXPECT_EQ(last.speed, 0);
}

TEST_F(SegmentedDownloadTest, AnswersThatCannotBeTheFileFailTheJobAndLeaveTheStatus) {
  nginx_->Serve("pkg.bin", PatternBytes(60000));
  struct Case {
    std::string url;
    int status;
  };
  const Case cases[] = {
      {"/files/missing.bin", 404},  // the size probe fails: no empty "download"
      {"/gzip/pkg.bin", 200},       // an encoded body is never the package
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string target = Target("failed.bin");
    EXPECT_EQ(Fetch(c.url, target), 0);
    EXPECT_EQ(LN_LastHttpStatus(), c.status);
    // The target must not end up holding the package.
    EXPECT_NE(ReadFile(target), PatternBytes(60000));
  }
  // Other input that must fail: an https URL to the local address, an empty target, and a list
  // whose only URL lacks "\r\n".
  EXPECT_EQ(LN_nn("https://127.0.0.1/pkg.bin\r\n", Target("x.bin"), 0, 1, 1000), 0);
  EXPECT_EQ(LN_nn(nginx_->Url("/files/pkg.bin") + "\r\n", "", 0, 1, 1000), 0);
  EXPECT_EQ(LN_nn(nginx_->Url("/files/pkg.bin"), Target("x.bin"), 0, 1, 1000), 0);  // no line end
}

TEST_F(SegmentedDownloadTest, AServerThatIgnoresRangesIsFetchedAsOneRange) {
  const std::size_t size = 200000;
  nginx_->Serve("whole.bin", PatternBytes(size));
  ASSERT_EQ(Fetch("/whole/whole.bin", Target("whole.bin")), 1);
  EXPECT_EQ(ReadFile(Target("whole.bin")), PatternBytes(size));
}

// The target is pre-filled with 'x', so a resume file that was wrongly trusted would leave those
// bytes in place.
TEST_F(SegmentedDownloadTest, AStateFileThatDoesNotDescribeTheTargetIsDiscarded) {
  const std::size_t size = 80000;
  nginx_->Serve("pkg.bin", PatternBytes(size));
  // A well-formed file for another size, claiming everything done.
  std::vector<SegmentRecord> other(1);
  other[0].protocol = Protocol::Http;
  other[0].length = other[0].done = size / 2;
  // Encoded records covering only 40000 of the 80000 bytes, so Load refuses them. Garbage does not
  // decode at all.
  const std::string cases[] = {"garbage that is no state file", SegmentStateFile::Encode(other)};
  for (const std::string& state : cases) {
    const std::string target = Target("pkg.bin");
    testing::WriteFile(target, std::string(size, 'x'));
    testing::WriteFile(SegmentStateFile::PathFor(target), state);
    ASSERT_EQ(Fetch("/files/pkg.bin", target), 1);
    EXPECT_EQ(ReadFile(target), PatternBytes(size));
  }
}

}  // namespace
}  // namespace update
