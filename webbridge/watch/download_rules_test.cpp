// The download rules alone: change records in, signals out, no threads.
#include "webbridge/watch/download_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webbridge {
namespace {

using platform::ChangeAction;
using platform::ChangeRecord;

// Each record name is joined to kRoot, so "d/Game.APK" becomes "/c/d/Game.APK" in the raised
// signals; kCache's folder names are matched against later downloads below.
constexpr char kRoot[] = "/c/";
constexpr char kCache[] = "Users/x/AppData/Local/Microsoft/Windows/INetCache/IE/Q1W2/";

class DownloadRulesTest : public ::testing::Test {
 protected:
  // Extensions are registered in lower case, while the cases use "APK" and "Partial", so matching
  // is expected to ignore case.
  void SetUp() override {
    for (const wchar_t* e : {L"apk", L"npk", L"ipa", L"pxl"}) rules_.AddFinishedExtension(e);
    for (const wchar_t* e : {L"crdownload", L"partial"}) rules_.AddPartialExtension(e);
  }
  std::vector<RaisedSignal> Decode(const std::vector<ChangeRecord>& records) {
    return rules_.Decode(kRoot, records);
  }
  static ChangeRecord Added(const std::string& name) { return {ChangeAction::kAdded, name}; }
  // A reported finished file carries its full path in both fields of the signal.
  static RaisedSignal CacheFile(const std::string& name) {
    return {WatchSignal::kCacheFile, kRoot + name, kRoot + name};
  }

  DownloadRules rules_;
};

// kRenamed needs the old-name record directly followed by its new name, and that new name must not
// be a partial download.
TEST_F(DownloadRulesTest, ARenameCountsOnlyWhenItsNewNameFollowsDirectly) {
  const ChangeRecord oldName{ChangeAction::kRenamedOldName, "d/Game.APK.Partial"};
  const ChangeRecord newName{ChangeAction::kRenamedNewName, "d/Game.APK"};
  struct Case {
    const char* what;
    std::vector<ChangeRecord> records;
    std::vector<RaisedSignal> raised;
  } cases[] = {
      {"a pair", {oldName, newName},
       {{WatchSignal::kRenamed, "/c/d/Game.APK.Partial", "/c/d/Game.APK"}}},
      {"the old name ends the read", {newName, oldName}, {}},
      {"another record between", {oldName, Added("d/Game.APK"), newName}, {}},
      {"a new name alone", {newName}, {}},
      {"to a partial name", {{ChangeAction::kRenamedOldName, "a.crdownload"},
                             {ChangeAction::kRenamedNewName, "a.partial"}}, {}},
  };
  // All cases share one rules_ object, so each expects nothing to be left over from the case
  // before; `what` labels a failure.
  for (const Case& c : cases) EXPECT_EQ(Decode(c.records), c.raised) << c.what;
}

// Files added inside the cache raise nothing and are only remembered; notes.txt has no finished
// extension and is ignored.
TEST_F(DownloadRulesTest, AFinishedFileIsReportedWhenItsBaseIsPartOfACacheFilesPath) {
  EXPECT_TRUE(Decode({Added(std::string(kCache) + "game[1].apk"),
                      Added("Temporary Internet Files/Content.IE5/tool.ipa"),
                      Added(std::string(kCache) + "notes.txt")})
                  .empty());
  // Two are kept: game[1].apk and tool.ipa, whose Content.IE5 folder also counts as a cache.
  EXPECT_EQ(rules_.cacheFiles().size(), 2u);

  struct Case {
    const char* name;
    bool reported;
  } cases[] = {
      {"Downloads/game[1].apk", true},
      {"Downloads/game.apk", true},   // part of "game[1]"
      {"Downloads/me[1].npk", true},  // anywhere in a name
      {"Downloads/Q1W2.pxl", true},   // or in a folder name of the path
      {"tool.apk", true},
      {"Downloads/other.apk", false},
      {"Downloads/notes.apk", false},  // a cache file of another kind is not remembered
      {"Downloads/game[1].txt", false},
      {"Downloads/IE/Q1W2/zz.apk", false},  // only the file name's base is looked for
  };
  // A case that is not reported expects an empty result.
  for (const Case& c : cases) {
    std::vector<RaisedSignal> expected;
    if (c.reported) expected.push_back(CacheFile(c.name));
    EXPECT_EQ(Decode({Added(c.name)}), expected) << c.name;
  }
}

// first.apk is remembered first, then kMaxBrowserCacheFiles newer files push it out.
TEST_F(DownloadRulesTest, OnlyTheNewestCacheFilesAreRemembered) {
  Decode({Added(std::string(kCache) + "first.apk")});
  std::vector<ChangeRecord> records;
  for (size_t i = 0; i < kMaxBrowserCacheFiles; ++i)
    records.push_back(Added(std::string(kCache) + "n" + std::to_string(i) + ".apk"));
  // Seen again: it keeps its place and takes no second one.
  records.push_back(Added(std::string(kCache) + "n1.apk"));
  // n1.apk is added twice, so n0 stays the oldest kept and the count is exactly the maximum.
  Decode(records);

  EXPECT_EQ(rules_.cacheFiles().size(), kMaxBrowserCacheFiles);
  EXPECT_FALSE(rules_.cacheFiles().Remembers(kRoot + std::string(kCache) + "first.apk"));
  // Once first.apk is forgotten, its base no longer matches.
  EXPECT_TRUE(Decode({Added("first.apk")}).empty());
  // The newest and the oldest kept still match; the folder names the
  // forgotten path shared with them are still known.
  const std::string newest = "n" + std::to_string(kMaxBrowserCacheFiles - 1) + ".apk";
  // "Microsoft" still matches because the kept paths hold the same folder names.
  for (const std::string& name : {std::string("n0.apk"), newest, std::string("Microsoft.apk")}) {
    EXPECT_EQ(Decode({Added(name)}), std::vector<RaisedSignal>{CacheFile(name)}) << name;
  }
}

// With room for one path, remembering a second evicts the first; AnyContains is a substring search
// over the kept paths, so "ool" and "Cache" still match while "me.a" (from game.apk) does not.
TEST(BrowserCacheFilesTest, ForgettingThePathsForgetsEveryPieceOfThem) {
  BrowserCacheFiles files(1);
  files.Remember("/a/INetCache/bc/game.apk");
  files.Remember("/z/INetCache/yz/tool.apk");  // the first is forgotten
  for (const char* gone : {"bc", "game", "me.a"}) EXPECT_FALSE(files.AnyContains(gone)) << gone;
  for (const char* kept : {"z", "yz", "tool.apk", "ool", "INetCache", "Cache"})
    EXPECT_TRUE(files.AnyContains(kept)) << kept;
  EXPECT_EQ(files.size(), 1u);
}

}  // namespace
}  // namespace webbridge
