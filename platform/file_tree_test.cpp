/*
 * Tests file_tree.h in a TempFolder named "lt-tree", writing and reading through the file_io
 * helpers. Write and Read fail the test whenever those helpers fail. Names appends '/' to folders,
 * so a single vector comparison checks both each name and its kind. The cases cover listing order,
 * creating folders, copying in place, replacing by a copy with a hard link kept as a backup,
 * flushing, renaming and deleting, and deleting trees that hold many files and a folder link.
 */
#include "platform/file_tree.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#undef DeleteFile
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A symbolic link to a folder; the error text, or "" when it was made.
std::string MakeFolderLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  // The runtime's std::filesystem cannot make links here.
  std::wstring wideTarget(target.begin(), target.end()), wideLink(link.begin(), link.end());  // ASCII
  // The Windows link call is given backslash separators, with the ASCII bytes widened one to one.
  for (auto* s : {&wideTarget, &wideLink}) std::replace(s->begin(), s->end(), L'/', L'\\');
  if (CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return "";
  return "error " + std::to_string(GetLastError());
#else
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  // A non-empty return is the error text, which the caller shows as the assertion message.
  return ec ? ec.message() : "";
#endif
}

class FileTreeTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& bytes) {
    ASSERT_TRUE(WriteFileAtomically(dir_.File(relative), bytes)) << relative;
  }
  std::string Read(const std::string& relative) const {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir_.File(relative), &bytes)) << relative;
    return bytes;
  }
  static std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> names;
    // The '/' suffix marks folders, so "b/" and "b" compare unequal.
    for (const FolderEntry& e : entries) names.push_back(e.name + (e.isFolder ? "/" : ""));
    return names;
  }

  platform::testing::TempFolder dir_{"lt-tree"};
};

TEST_F(FileTreeTest, ListsAFolderInByteOrderWithItsSubfolders) {
  ASSERT_TRUE(CreateFolders(dir_.File("b/deep/deeper")));
  ASSERT_TRUE(CreateFolders(dir_.File("文档")));
  Write("a.txt", "a");
  Write("B.txt", "B");
  Write("文档/x", "x");
  // A stale entry proves that ListFolder clears the vector before it fills it.
  std::vector<FolderEntry> entries{{"stale", false}};
  ASSERT_TRUE(ListFolder(dir_.path().string(), &entries));
  // In byte order 'B' (0x42) comes before 'a' (0x61) and 'b', and the UTF-8 lead byte of the last
  // name, 0x80 or above, comes after all ASCII.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"B.txt", "a.txt", "b/", "文档/"}));
  // A trailing '/' on the folder is accepted.
  ASSERT_TRUE(ListFolder(dir_.File("文档/"), &entries));
  EXPECT_EQ(Names(entries), std::vector<std::string>{"x"});
  EXPECT_FALSE(ListFolder(dir_.File("missing"), &entries));
  // The vector is cleared even when the folder cannot be opened.
  EXPECT_TRUE(entries.empty());
}

TEST_F(FileTreeTest, CreatesEveryLevelButNotOverAFile) {
  EXPECT_TRUE(CreateFolders(dir_.File("one/two/three")));
  EXPECT_TRUE(DirectoryExists(dir_.File("one/two/three")));
  EXPECT_TRUE(CreateFolders(dir_.File("one/two"))) << "an existing folder is no failure";
  Write("file", "f");
  // A file already at the path makes creation fail, both at that path and below it.
  EXPECT_FALSE(CreateFolders(dir_.File("file")));
  EXPECT_FALSE(CreateFolders(dir_.File("file/below")));
}

TEST_F(FileTreeTest, CopyRewritesTheTargetWithTheSourcesBytesAndTime) {
  Write("source", "short");
  Write("target", "a much longer old content");
  // Moving the source's time 48 hours back makes a copied time distinguishable from the time of
  // the copy.
  const auto old = fs::last_write_time(dir_.File("source")) - std::chrono::hours(48);
  fs::last_write_time(dir_.File("source"), old);
  ASSERT_TRUE(CopyFileOver(dir_.File("source"), dir_.File("target")));
  EXPECT_EQ(Read("target"), "short");
  EXPECT_EQ(fs::last_write_time(dir_.File("target")), old);
  // A missing target is created.
  ASSERT_TRUE(CopyFileOver(dir_.File("source"), dir_.File("new")));
  EXPECT_EQ(Read("new"), "short");

  ASSERT_TRUE(CreateFolders(dir_.File("folder")));
  EXPECT_FALSE(CopyFileOver(dir_.File("missing"), dir_.File("target")));
  // A folder opens for reading but is not a regular file, so it is refused before the target is
  // touched.
  EXPECT_FALSE(CopyFileOver(dir_.File("folder"), dir_.File("target")));
  EXPECT_EQ(Read("target"), "short") << "a failed copy leaves the target as it was";
}

// The old file is never written: its other name (the updater's backup link)
// and, where the system lets a held file be replaced, a reader that holds it
// keep the old bytes.
TEST_F(FileTreeTest, ReplacingWithACopyLeavesTheOldFileWholeUnderItsOtherNameAndToItsReader) {
  Write("source", "new bytes");
  Write("target", "the old, longer bytes");
  const auto old = fs::last_write_time(dir_.File("source")) - std::chrono::hours(48);
  fs::last_write_time(dir_.File("source"), old);
  // The backup is a second name of the same file as target.
  ASSERT_TRUE(LinkFile(dir_.File("target"), dir_.File("backup")));
#ifndef _WIN32
  // Opened before the replacement; it must still read the old bytes afterwards.
  std::ifstream reader(dir_.File("target"), std::ios::binary);
  ASSERT_TRUE(reader.is_open());
#endif

  ASSERT_TRUE(ReplaceFileWithCopy(dir_.File("source"), dir_.File("target"), ".~next"));
  EXPECT_EQ(Read("target"), "new bytes");
  EXPECT_EQ(fs::last_write_time(dir_.File("target")), old);
  // The rename moved only the name "target", so the file still reachable as backup keeps its old
  // bytes.
  EXPECT_EQ(Read("backup"), "the old, longer bytes");
#ifndef _WIN32
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "the old, longer bytes");
#endif
  EXPECT_FALSE(FileExists(dir_.File(".~next")));

  ASSERT_TRUE(ReplaceFileWithCopy(dir_.File("source"), dir_.File("added"), ".~next")) << "a missing target is made";
  EXPECT_EQ(Read("added"), "new bytes");
}

TEST_F(FileTreeTest, AFailedReplaceOrLinkChangesNothing) {
  Write("source", "new");
  Write("target", "old");
  // A file already has the temporary name, so the exclusive create fails and that file must not be
  // removed.
  Write(".~next", "a file that happens to have the temporary name");
  EXPECT_FALSE(ReplaceFileWithCopy(dir_.File("source"), dir_.File("target"), ".~next"));
  EXPECT_EQ(Read(".~next"), "a file that happens to have the temporary name");
  // The missing source fails before any temporary file is created.
  EXPECT_FALSE(ReplaceFileWithCopy(dir_.File("missing"), dir_.File("target"), ".~other"));
  EXPECT_FALSE(FileExists(dir_.File(".~other")));
  EXPECT_EQ(Read("target"), "old");

  EXPECT_FALSE(LinkFile(dir_.File("source"), dir_.File("target"))) << "a link never takes an existing name";
  EXPECT_FALSE(LinkFile(dir_.File("missing"), dir_.File("link")));
  EXPECT_EQ(Read("target"), "old");
  EXPECT_FALSE(FileExists(dir_.File("link")));
}

// Whether bytes reached the disk cannot be seen from here; what can is that
// every file is taken, few or many, and a missing one is named.
TEST_F(FileTreeTest, FlushNamesTheFileItCouldNotFlush) {
  std::vector<std::string> paths;
  // 40 files are past the 16 that FlushFiles on Linux flushes one by one, so a single file takes
  // the per-file path and all 40 take the per-volume path.
  for (int i = 0; i < 40; ++i) {
    Write("f" + std::to_string(i), "bytes");
    paths.push_back(dir_.File("f" + std::to_string(i)));
  }
  std::string failed = "untouched";
  EXPECT_TRUE(FlushFiles({paths.front()}, &failed));
  EXPECT_TRUE(FlushFiles(paths, &failed));
  // A successful flush leaves *failed alone.
  EXPECT_EQ(failed, "untouched");
  // With count 1 there are 2 paths and the missing one fails its open; with count 40 there are 41
  // and it fails its stat.
  for (const std::vector<std::string>::size_type count : {std::size_t{1}, paths.size()}) {
    std::vector<std::string> some(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(count));
    some.push_back(dir_.File("missing"));
    EXPECT_FALSE(FlushFiles(some, &failed)) << count;
    EXPECT_EQ(failed, dir_.File("missing")) << count;
  }
}

TEST_F(FileTreeTest, RenameReplacesTheTargetAndDeleteTakesFilesOnly) {
  Write("from", "new");
  Write("to", "old");
  ASSERT_TRUE(RenameFile(dir_.File("from"), dir_.File("to")));
  EXPECT_EQ(Read("to"), "new");
  EXPECT_FALSE(FileExists(dir_.File("from")));
  // The source is gone after the first rename, so a second rename fails.
  EXPECT_FALSE(RenameFile(dir_.File("from"), dir_.File("to")));

  // A read-only file goes as any other.
  fs::permissions(dir_.File("to"), fs::perms::owner_read);
  EXPECT_TRUE(DeleteFile(dir_.File("to")));
  EXPECT_FALSE(FileExists(dir_.File("to")));
  EXPECT_FALSE(DeleteFile(dir_.File("to")));
  ASSERT_TRUE(CreateFolders(dir_.File("folder")));
  // DeleteFile refuses a folder and leaves it in place.
  EXPECT_FALSE(DeleteFile(dir_.File("folder")));
  EXPECT_TRUE(DirectoryExists(dir_.File("folder")));
}

TEST_F(FileTreeTest, DeletesAWholeTreeButRefusesARelativePath) {
  ASSERT_TRUE(CreateFolders(dir_.File("tree/a/b")));
  Write("tree/top", "t");
  // Enough files that several are removed at a time.
  for (int i = 0; i < 300; ++i) Write("tree/a/many" + std::to_string(i), "m");
  Write("tree/a/b/leaf", "l");
  // A read-only leaf must not stop the removal.
  fs::permissions(dir_.File("tree/a/b/leaf"), fs::perms::owner_read);
  Write("outside", "o");

  // A relative path is refused, even one that exists relative to some folder.
  EXPECT_FALSE(DeleteFolderTree("tree"));
  EXPECT_FALSE(DeleteFolderTree(dir_.File("outside"))) << "a file is no folder";
  // The trailing '/' is trimmed, and the tree's 302 files make 302 / 64 = 4 removers work
  // together.
  EXPECT_TRUE(DeleteFolderTree(dir_.File("tree/")));
  EXPECT_FALSE(DirectoryExists(dir_.File("tree")));
  EXPECT_EQ(Read("outside"), "o");
  // A tree that is already gone gives false.
  EXPECT_FALSE(DeleteFolderTree(dir_.File("tree")));
}

TEST_F(FileTreeTest, ALinkedFolderIsRemovedButNeverFollowed) {
  ASSERT_TRUE(CreateFolders(dir_.File("kept")));
  Write("kept/precious", "p");
  ASSERT_TRUE(CreateFolders(dir_.File("tree")));
  ASSERT_EQ(MakeFolderLink(dir_.File("kept"), dir_.File("tree/link")), "") << "cannot make a folder link";
  // Wine 8's CreateSymbolicLinkW answers success and makes nothing.
  if (!fs::exists(fs::symlink_status(dir_.File("tree/link")))) GTEST_SKIP() << "this system made no folder link";

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir_.File("tree"), &entries));
  // A link is listed without '/', whatever its target is.
  EXPECT_EQ(Names(entries), std::vector<std::string>{"link"}) << "a link is not listed as a folder";
  // symlink_status sees a link rather than a folder, so DeleteFolderTree refuses it.
  EXPECT_FALSE(DeleteFolderTree(dir_.File("tree/link"))) << "a link to a folder is no folder to empty";
  // Among enough files that several are removed at a time, the link is one of them.
  for (int i = 0; i < 300; ++i) Write("tree/many" + std::to_string(i), "m");
  // The link is removed as a file among 300 others while kept/precious survives, so the link was
  // never followed.
  EXPECT_TRUE(DeleteFolderTree(dir_.File("tree")));
  EXPECT_EQ(Read("kept/precious"), "p");
}

}  // namespace
}  // namespace platform
