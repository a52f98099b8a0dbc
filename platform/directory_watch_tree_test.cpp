#include "platform/directory_watch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace platform::watch_tree {
namespace {

// A watched folder's name follows a rename of itself or of a folder above
// it, and never one of a sibling that merely starts with the same letters.
TEST(DirectoryWatchTree, ARenameMovesTheFolderAndWhatIsInsideItOnly) {
  struct Case {
    std::string path;
    std::string after;
  };
  const Case cases[] = {
      {"a", "z"},          {"a/b", "z/b"},  {"a/b/c", "z/b/c"}, {"ab", "ab"},
      {"ab/c", "ab/c"},    {"b/a", "b/a"},  {"", ""},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    Rebase(&path, "a", "z");
    EXPECT_EQ(path, c.after) << c.path;
    EXPECT_EQ(IsAtOrUnder(c.path, "a"), c.after != c.path) << c.path;
  }
}

// The walk watches every folder below the start, lists each watched one,
// reports what it found once, and stays out of a folder it could not watch.
TEST(DirectoryWatchTree, TheWalkWatchesEachFolderAndReportsEveryEntryOnce) {
  const std::map<std::string, std::vector<FolderEntry>> tree = {
      {"/top/new", {{"f", false}, {"sub", true}, {"locked", true}}},
      {"/top/new/sub", {{"g", false}, {"deep", true}}},
      {"/top/new/sub/deep", {}},
      {"/top/new/locked", {{"hidden", false}}},
  };
  std::vector<std::string> watched;
  auto watch = [&](const std::string& relative, const std::string& full) {
    EXPECT_EQ(full, "/top/" + relative);
    if (relative == "new/locked") return false;
    watched.push_back(relative);
    return true;
  };
  auto list = [&](const std::string& full) {
    auto it = tree.find(full);
    return it == tree.end() ? std::vector<FolderEntry>{} : it->second;
  };
  std::vector<ChangeRecord> records;
  std::unordered_set<std::string> scanned;
  WalkTree("/top", "new", &records, &scanned, watch, list);

  EXPECT_EQ(watched, (std::vector<std::string>{"new", "new/sub", "new/sub/deep"}));
  std::vector<std::string> added;
  for (const ChangeRecord& record : records) {
    EXPECT_EQ(record.action, ChangeAction::kAdded);
    added.push_back(record.name);
  }
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{"new/f", "new/locked", "new/sub", "new/sub/deep", "new/sub/g"}));
  EXPECT_EQ(scanned, std::unordered_set<std::string>(added.begin(), added.end()));

  // Without records (the first walk of the top) nothing is reported.
  watched.clear();
  scanned.clear();
  WalkTree("/top", "new", nullptr, &scanned, watch, list);
  EXPECT_EQ(watched.size(), 3u);
  EXPECT_TRUE(scanned.empty());
}

}  // namespace
}  // namespace platform::watch_tree
