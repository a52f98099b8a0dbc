#pragma once
// What every system's directory watch does with names alone: walking a
// subtree that appeared, and what a rename or removal does to the folders
// being watched. The system's part is only to watch a folder and list one.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/directory_watch.h"

namespace platform::watch_tree {

// `name` inside the relative folder `folder` ("" for the top).
std::string Join(const std::string& folder, const std::string& name);

// True when `path` is `folder` or lies inside it.
bool IsAtOrUnder(const std::string& path, const std::string& folder);

// Gives `path` its name after `from` was renamed to `to`: itself, or a
// path inside it, moves along; any other path stays.
void Rebase(std::string* path, const std::string& from, const std::string& to);

struct FolderEntry {
  std::string name;
  bool isFolder;  // a real folder: links to one are not followed
};

// Starts watching a folder below the top (relative name, full path); false
// when it cannot be watched, which also keeps the walk out of it.
using WatchFolder = std::function<bool(const std::string& relative, const std::string& full)>;
// The entries of a folder (full path), without "." and ".."; none when it
// cannot be read.
using ListFolder = std::function<std::vector<FolderEntry>(const std::string& full)>;

// Watches `relative` ("" for the top, which is watched already) and every
// folder below it. With `records`, each entry found is appended as added and
// remembered in *scanned, so that its own creation record, which may still
// come, is not reported twice. Iterative: trees can be deeper than a
// thread's stack allows recursion.
void WalkTree(const std::string& top, const std::string& relative, std::vector<ChangeRecord>* records,
              std::unordered_set<std::string>* scanned, const WatchFolder& watch, const ListFolder& list);

}  // namespace platform::watch_tree
