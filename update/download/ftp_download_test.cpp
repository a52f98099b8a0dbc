// The downloader against a real FTP server with a multi-line greeting.
#include <gtest/gtest.h>

#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"
#include "update/download/segment_state_file.h"
#include "update/download/segmented_downloader.h"
#include "update/download/testing/download_peers.h"

namespace update {
namespace {

using platform::testing::ReadFile;
using testing::PatternBytes;
using testing::TempFolder;

TEST(FtpDownloadTest, AFileIsFetchedInFiveRangesWithTheAccountTheUrlNames) {
  struct Case {
    const char* what;
    std::vector<std::string> accounts;
    bool anonymous;
    std::string credentials;  // in the URL
  };
  const Case cases[] = {
      // The size probe logs in anonymously, the ranges as the download account.
      {"no account in the URL", {"guest:qv"}, true, ""},
      // Only the URL's account exists on this server.
      {"the URL's account", {"alice:s3cret"}, false, "alice:s3cret@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::size_t size = 300000;
    testing::WriteFile(temp.path() / "pub/pkg.bin", PatternBytes(size));
    auto ftp = testing::StartFtpPeer(temp.path() / "pub", c.accounts, c.anonymous);
    ASSERT_EQ(ftp->error(), "");
    const std::string target = (temp.path() / "out/pkg.bin").string();
    const std::string url = "ftp://" + c.credentials + "127.0.0.1:" + std::to_string(ftp->port()) + "/pkg.bin\r\n";
    ASSERT_EQ(LN_nn(url, target, 0, 4, 1000), 1);
    EXPECT_EQ(ReadFile(target), PatternBytes(size));
    EXPECT_FALSE(std::filesystem::exists(SegmentStateFile::PathFor(target)));
  }
}

TEST(FtpDownloadTest, AFileTheServerDoesNotHaveFailsTheJob) {
  TempFolder temp;
  auto ftp = testing::StartFtpPeer(temp.path(), {"guest:qv"}, true);
  ASSERT_EQ(ftp->error(), "");
  const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/missing.bin\r\n";
  EXPECT_EQ(LN_nn(url, (temp.path() / "out/missing.bin").string(), 0, 4, 1000), 0);
}

}  // namespace
}  // namespace update
