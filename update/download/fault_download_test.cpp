// The downloader against a server that misbehaves: every run ends with the
// right file or a clean failure.
#include <gtest/gtest.h>

#include "platform/testing/eventually.h"
#include "update/download/segment_state_file.h"
#include "update/download/segmented_downloader.h"
#include "update/download/testing/download_peers.h"

namespace update {
namespace {

using platform::testing::ReadFileBytes;
using testing::PatternBytes;
using testing::ScriptPeer;
using testing::TempFolder;

TEST(FaultDownloadTest, FaultsEndInTheRightFileOrAFailureNeverAWrongFile) {
  TempFolder temp;
  const std::size_t size = 200000;  // five ranges of 40000 bytes
  testing::WriteBytes(temp.path() / "srv/pkg.bin", PatternBytes(size));
  ScriptPeer server(LT_FAULT_SERVER_SCRIPT, {"--root", (temp.path() / "srv").string()},
                    "install the Debian package python3");
  ASSERT_EQ(server.error(), "");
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
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string target = (temp.path() / ("out/" + std::to_string(++n) + ".bin")).string();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + c.path + "\r\n";
    ASSERT_EQ(LN_nn(url, target, 0, 9, 1000), c.result);
    if (c.result == 1) {
      EXPECT_EQ(ReadFileBytes(target), PatternBytes(size));
    } else {
      EXPECT_NE(ReadFileBytes(target), PatternBytes(size));
    }
  }
}

}  // namespace
}  // namespace update
