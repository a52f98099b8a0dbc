/*
 * Path arithmetic on slash-separated relative names, plus an iterative walk that watches and lists
 * a subtree that appeared, using the two callbacks the caller supplies. The walk uses Join to name
 * each entry, and rename handling uses IsAtOrUnder through Rebase.
 */
#include "platform/directory_watch_tree.h"

#include <utility>

namespace platform::watch_tree {

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool IsAtOrUnder(const std::string& path, const std::string& folder) {
  // A prefix match alone would put "ab" under "a", so the character after the prefix must end the
  // path or be '/': "a/b" is under "a", "ab" is not.
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

void Rebase(std::string* path, const std::string& from, const std::string& to) {
  // Only the matched prefix is replaced: "a/b" renamed from "a" to "z" keeps substr(1) == "/b" and
  // becomes "z/b".
  if (IsAtOrUnder(*path, from)) *path = to + path->substr(from.size());
}

void WalkTree(const std::string& top, const std::string& relative, std::vector<ChangeRecord>* records,
              std::unordered_set<std::string>* scanned, const WatchFolder& watch, const ListFolder& list) {
  std::vector<std::string> pending{relative};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    const std::string full = current.empty() ? top : top + "/" + current;
    // The empty start is the top, which is watched already, so only named folders are watched. A
    // folder that fails to watch is not listed, yet its own name was still reported by its parent.
    if (!current.empty() && !watch(current, full)) continue;
    for (FolderEntry& entry : list(full)) {
      std::string child = Join(current, entry.name);
      if (records) {
        records->push_back({ChangeAction::kAdded, child});
        scanned->insert(child);
      }
      // Folders go on a stack, so the walk is depth-first in reverse listing order, not sorted.
      if (entry.isFolder) pending.push_back(std::move(child));
    }
  }
}

}  // namespace platform::watch_tree
