#pragma once
// The file-name rules of the download watcher: which change records of a
// watched tree are finished packages, and which signal each one raises.
// Plain data and no threads; the watch manager applies them under its lock.
//
// Paths are bytes as the system named the files ('/' between parts here,
// '\\' is taken as a separator too); extensions compare ASCII lower-cased.
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/directory_watch.h"

namespace webbridge {

// The watch manager's signals; each carries two full paths.
enum class WatchSignal {
  kCacheFile,  // a finished package matching a browser-cache file: (path, the same path)
  kRenamed,    // a partial download renamed to a finished name: (old path, new path)
};
inline constexpr size_t kWatchSignalCount = 2;

struct RaisedSignal {
  WatchSignal signal;
  std::string first, second;
  bool operator==(const RaisedSignal&) const = default;
};
// "renamed <old> -> <new>"; test failures show it.
std::ostream& operator<<(std::ostream& out, const RaisedSignal& raised);

// A browser that saves a download out of its cache leaves the package in the
// cache folder first; the copy made from it soon after is matched against the
// newest ones. Older entries are forgotten, so a long-running bridge holds a
// bounded memory.
inline constexpr size_t kMaxBrowserCacheFiles = 64;

// The finished packages seen inside a browser's cache folder, the newest
// `capacity` of them, and whether a file name's base is part of one's path.
class BrowserCacheFiles {
 public:
  explicit BrowserCacheFiles(size_t capacity = kMaxBrowserCacheFiles) : capacity_(capacity) {}

  // Remembers the path as the newest; beyond the capacity the oldest is
  // forgotten. A path remembered already keeps its place.
  void Remember(const std::string& path);
  // Whether some remembered path contains `base` (which holds no separator),
  // found by one search of an ordered index, not by going through the paths.
  bool AnyContains(std::string_view base) const;
  bool Remembers(const std::string& path) const { return paths_.count(path) != 0; }
  size_t size() const { return paths_.size(); }

 private:
  // Adds (+1) or takes away (-1) the path's pieces.
  void Index(const std::string& path, int delta);

  size_t capacity_;
  std::unordered_set<std::string> paths_;
  std::deque<const std::string*> order_;  // into paths_, oldest first
  // Each piece of a remembered path from one of its bytes to the end of that
  // file or folder name, with how many remembered names hold it. A text
  // without separators is in a path exactly when it starts one of its pieces.
  std::map<std::string, int, std::less<>> pieces_;
};

class DownloadRules {
 public:
  // Empties both extension lists; the browser-cache files are kept.
  void ClearExtensions();
  void AddFinishedExtension(const std::wstring& extension);
  void AddPartialExtension(const std::wstring& extension);

  // The signals the records of one read raise, in order; `root` is the
  // watched folder with a trailing '/', the records' names are below it.
  // Finished packages inside a browser's cache are remembered, not raised.
  std::vector<RaisedSignal> Decode(const std::string& root,
                                   const std::vector<platform::ChangeRecord>& records);

  const BrowserCacheFiles& cacheFiles() const { return cacheFiles_; }

 private:
  bool IsFinished(const std::string& extension) const;
  bool IsPartial(const std::string& extension) const;

  // Lower-case, as bytes, like the names they are compared with.
  std::vector<std::string> finishedExtensions_;
  std::vector<std::string> partialExtensions_;
  BrowserCacheFiles cacheFiles_;
};

}  // namespace webbridge
