// The downloader against a server that misbehaves: every run ends with the
// right file or a clean failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
using testing::ScriptPeer;
using testing::TempFolder;

// The fault server over a file of five ranges of 40000 bytes.
class FaultDownloadTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kSize = 200000;

  void SetUp() override {
    testing::WriteFile(temp_.path() / "srv/pkg.bin", PatternBytes(kSize));
    server_ = std::make_unique<ScriptPeer>(LT_FAULT_SERVER_SCRIPT,
                                           std::vector<std::string>{"--root", (temp_.path() / "srv").string()},
                                           "install the Debian package python3");
    ASSERT_EQ(server_->error(), "");
  }

  // Downloads `path` of the server into a file of its own: the downloader's
  // answer and the bytes that ended in that file.
  int Fetch(const std::string& path, std::string* bytes, std::int64_t expectedSize = -1) {
    const std::string target = (temp_.path() / ("out/" + std::to_string(++fetches_) + ".bin")).string();
    const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + path + "\r\n";
    const int result = LN_nn(url, target, 0, 9, 1000, expectedSize);
    *bytes = ReadFile(target);
    return result;
  }

  TempFolder temp_;
  std::unique_ptr<ScriptPeer> server_;
  int fetches_ = 0;
};

TEST_F(FaultDownloadTest, FaultsEndInTheRightFileOrAFailureNeverAWrongFile) {
  struct Case {
    const char* path;
    int result;
  };
  const Case cases[] = {
      {"/files/pkg.bin", 1},
      {"/drop/15000/pkg.bin", 1},  // resumed where each cut connection ended
      {"/overrun/pkg.bin", 1},     // nothing written past a range
      {"/flaky/pkg.bin", 1},       // a 500 is retried
      {"/whole/pkg.bin", 1},       // ranges ignored: fetched as one range
      {"/gzip/pkg.bin", 0},        // an encoded body is never the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes;
    ASSERT_EQ(Fetch(c.path, &bytes), c.result);
    if (c.result == 1) {
      EXPECT_EQ(bytes, PatternBytes(kSize));
    } else {
      EXPECT_NE(bytes, PatternBytes(kSize));
    }
  }
}

// With the manifest's size the file is exactly that long: a server, or a
// network in between, that names another size gets nothing written beyond it.
TEST_F(FaultDownloadTest, AKnownSizeIsTheOnlySizeTheDownloadTakes) {
  struct Case {
    const char* path;
    std::int64_t expected;
    int result;
  };
  const Case cases[] = {
      {"/files/pkg.bin", kSize, 1},
      {"/files/pkg.bin", kSize + 1, 0},     // the manifest and the server disagree
      {"/inflate/pkg.bin", kSize, 0},       // a size that would fill the drive
      {"/lower/inflate/pkg.bin", kSize, 0},
      {"/total/pkg.bin", kSize, 0},         // ranges of a longer file
      {"/total/pkg.bin", -1, 0},            // the same without a known size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " expecting " + std::to_string(c.expected));
    std::string bytes;
    EXPECT_EQ(Fetch(c.path, &bytes, c.expected), c.result);
    if (c.result == 1) {
      EXPECT_EQ(bytes, PatternBytes(kSize));
    } else {
      EXPECT_LE(bytes.size(), kSize);
    }
  }
}

// HTTP/2 front ends and some CDNs write every header name in lower case.
TEST_F(FaultDownloadTest, HeaderNamesInLowerCaseAreReadForTheSizeTheRangesAndAMove) {
  for (const char* path : {"/lower/files/pkg.bin", "/lower/moved/pkg.bin", "/lower/whole/pkg.bin"}) {
    SCOPED_TRACE(path);
    std::string bytes;
    EXPECT_EQ(Fetch(path, &bytes), 1);
    EXPECT_EQ(bytes, PatternBytes(kSize));
  }
  std::string bytes;
  EXPECT_EQ(Fetch("/lower/gzip/pkg.bin", &bytes), 0) << "an encoded body is never the file";
}

}  // namespace
}  // namespace update
