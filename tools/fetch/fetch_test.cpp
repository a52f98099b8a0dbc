// The fetch tool as a user runs it: exit codes, progress, and a download
// killed at any moment that resumes to the right file.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "update/download/segment_state_file.h"
#include "update/download/testing/download_peers.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Eventually;
using platform::testing::ReadFileBytes;
using update::testing::NginxPeer;
using update::testing::PatternBytes;
using update::testing::TempFolder;

struct FetchRun {
  int code;
  std::string output;
};

FetchRun Fetch(const std::vector<std::string>& args) {
  ChildProcess child(FETCH_PROGRAM, args);
  std::string line, all;
  while (child.ReadLine(&line, 60000)) all += line + "\n";
  return {child.Wait(), all};
}

std::uint64_t DoneInStateFile(const std::string& target) {
  std::vector<update::SegmentRecord> records;
  if (!update::SegmentStateFile::Decode(ReadFileBytes(update::SegmentStateFile::PathFor(target)), &records)) {
    return 0;
  }
  std::uint64_t done = 0;
  for (const auto& r : records) done += r.done;
  return done;
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = std::make_unique<NginxPeer>(temp_.path() / "nginx");
    ASSERT_EQ(nginx_->error(), "");
  }
  std::string Target(const std::string& name) const { return (temp_.path() / "out" / name).string(); }

  TempFolder temp_;
  std::unique_ptr<NginxPeer> nginx_;
};

TEST(FetchArgumentsTest, HelpSaysWhatTheExitCodesMeanAndBadArgumentsGiveTwo) {
  FetchRun help = Fetch({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("usage: fetch URL -o PATH"), std::string::npos);
  EXPECT_NE(help.output.find("130 interrupted"), std::string::npos);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"http://h/x"}, {"-o", "/tmp/x"}, {"http://h/x", "-o"}, {"http://h/x", "-o", "a", "--bogus"}}) {
    EXPECT_EQ(Fetch(args).code, 2);
  }
}

TEST_F(FetchTest, ADownloadEndsWithZeroAndAFailureWithOneAndTheStatus) {
  nginx_->Serve("pkg.bin", PatternBytes(70000));
  FetchRun ok = Fetch({nginx_->Url("/files/pkg.bin"), "-o", Target("pkg.bin")});
  EXPECT_EQ(ok.code, 0) << ok.output;
  EXPECT_NE(ok.output.find("100%  70000/70000 bytes"), std::string::npos) << ok.output;
  EXPECT_EQ(ReadFileBytes(Target("pkg.bin")), PatternBytes(70000));
  FetchRun missing = Fetch({nginx_->Url("/files/none.bin"), "-o", Target("none.bin")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("last HTTP status 404"), std::string::npos) << missing.output;
}

TEST_F(FetchTest, AKilledDownloadResumesWithoutFetchingKeptBytesAgain) {
  const std::size_t size = 3000000;
  nginx_->Serve("big.bin", PatternBytes(size));
  const std::string target = Target("big.bin");
  constexpr std::size_t kRequestsPerRun = 6;  // the size probe and five ranges
  std::size_t runs = 0;
  // Killed three times, each run resuming the one before.
  for (std::uint64_t killAt : {300000u, 900000u, 1500000u}) {
    ChildProcess child(FETCH_PROGRAM, {nginx_->Url("/slow/big.bin"), "-o", target});
    ++runs;
    ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= killAt; }, std::chrono::seconds(20)));
    child.Kill(SIGKILL);
    EXPECT_EQ(child.Wait(), -SIGKILL);
  }
  const std::uint64_t kept = DoneInStateFile(target);
  ASSERT_LT(kept, size);
  ASSERT_TRUE(Eventually([&] { return nginx_->AccessLog().size() >= runs * kRequestsPerRun; }));
  const std::size_t linesBefore = nginx_->AccessLog().size();

  FetchRun again = Fetch({nginx_->Url("/files/big.bin"), "-o", target});
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(ReadFileBytes(target), PatternBytes(size));
  const auto missing = static_cast<long long>(size - kept);
  EXPECT_TRUE(Eventually([&] { return nginx_->RangedBytesSent(linesBefore) >= missing; }));
  EXPECT_EQ(nginx_->RangedBytesSent(linesBefore), missing);
}

TEST_F(FetchTest, AnInterruptedDownloadEndsWith130AndKeepsItsResumeFile) {
  nginx_->Serve("big.bin", PatternBytes(3000000));
  const std::string target = Target("big.bin");
  ChildProcess child(FETCH_PROGRAM, {nginx_->Url("/slow/big.bin"), "-o", target});
  ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) > 0; }, std::chrono::seconds(20)));
  child.Kill(SIGINT);
  std::string line, all;
  while (child.ReadLine(&line)) all += line + "\n";
  EXPECT_EQ(child.Wait(), 130) << all;
  EXPECT_NE(all.find("interrupted"), std::string::npos);
  EXPECT_GT(DoneInStateFile(target), 0u);
}

}  // namespace
