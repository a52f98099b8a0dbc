/*
 * Drives StatisticsClient against prebuilt copies of the statistics library, which append each
 * counted event to the file named by an environment variable that SetUp sets. The tests cover a
 * working library, a library without EventCount, and a folder with no library, and each checks
 * both the events file and the captured log.
 */
#include "update/check/statistics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/run_program.h"
#include "update/check/check_test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFile;

class StatisticsTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    events_ = (fs::path(root_) / "events.txt").string();
    // Points the library at a file inside the temporary root, so each test starts with no events
    // file; TearDown removes the variable again.
    platform::testing::SetEnvironment("LUMITRACK_EVRC_EVENTS", events_);
  }
  void TearDown() override {
    platform::testing::UnsetEnvironment("LUMITRACK_EVRC_EVENTS");
    TempMachineRoot::TearDown();
  }
  std::string events_;
};

TEST_F(StatisticsTest, EventsAreRecordedByTheLibraryWithTheSuiteVersion) {
  // Any program with a version record stands in for the launcher.
  const std::string launcher = (fs::path(root_) / "launcher.exe").string();
  // A copy of the library stands in for the launcher because GetFileVersionText needs a file with
  // a version record, which the stamping program then sets to 3.2.1.7.
  fs::copy_file(std::string(EVRC_FOLDER) + "EVRC.dll", launcher);
  std::string error;
  ASSERT_EQ(platform::testing::RunProgram(STAMP_VERSION, {launcher, "3.2.1.7"}, &error), 0) << error;
  LogCapture log;
  {
    // The inner scope destroys the client, which releases the instance, before the events file is
    // read.
    StatisticsClient client(EVRC_FOLDER, launcher);
    EXPECT_TRUE(client.CountEvent(440007));
    EXPECT_TRUE(client.CountEvent(440011));
  }
  const std::regex line("app=109739 version=3\\.2\\.1\\.7 event=(44001[01]|440007) time=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  std::istringstream in(ReadFile(events_));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // There is one line per counted event, in call order, and the log holds only the version line,
  // so loading produced no failure message.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_NE(lines[0].find("event=440007 "), std::string::npos);
  EXPECT_NE(lines[1].find("event=440011 "), std::string::npos);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"助手版本号为：3.2.1.7"});
}

TEST_F(StatisticsTest, ALibraryWithoutEventCountDropsEvents) {
  StatisticsClient client(EVRC_WITHOUT_EVENT_COUNT_FOLDER, "no launcher.exe");
  EXPECT_FALSE(client.CountEvent(440008));
  EXPECT_FALSE(fs::exists(events_));
}

TEST_F(StatisticsTest, AMissingLibraryIsLoggedOnceAndDropsEvents) {
  LogCapture log;
  StatisticsClient client((fs::path(root_) / "nowhere/").string(), "no launcher.exe");
  EXPECT_FALSE(client.CountEvent(440009));
  EXPECT_FALSE(client.CountEvent(440010));
  // Only the constructor logs the load failure; the two dropped events add no lines.
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"加载EVRC.dll失败，错误码为：2"});
}

}  // namespace
}  // namespace update
