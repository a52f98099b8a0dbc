/*
 * Turns the change records of one read of a watched folder into signals. A file added with a
 * finished extension is remembered if its path lies in a browser cache folder. Outside a cache, it
 * raises a cache-file signal only when its base name occurs in a remembered cache path. An
 * old-name record with a partial extension, directly followed by a new-name record with a finished
 * extension, raises a rename signal. BrowserCacheFiles keeps the newest cache paths three ways: in
 * a set, in an age queue of pointers into that set, and in a counted ordered index of name
 * suffixes that answers the base-name search with one lookup.
 */
#include "webbridge/watch/download_rules.h"

#include <algorithm>
#include <ostream>

#include "base/codepage.h"
#include "common/text/ascii.h"

namespace webbridge {
namespace {

constexpr char kSeparators[] = "\\/";
// Matched anywhere in the full path and case-sensitively, so a folder spelled in other case is not
// taken for a cache.
const char* const kCacheMarkers[] = {"INetCache", "Temporary Internet Files"};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The extension (after the last '.' of the file name, ASCII lower-cased) and
// the base (the file name before that '.'); both empty without such a '.'. A
// dot in a folder name is no extension.
void SplitName(const std::string& full, std::string* extension, std::string* base) {
  extension->clear();
  base->clear();
  // Example: "/d/x.v1/game.APK" gives base "game" and extension "apk". "/d/x.v1/readme" gives both
  // empty, because its last dot lies before the last separator. A trailing dot, as in "a.", also
  // gives both empty.
  size_t dot = full.rfind('.');
  size_t separator = full.find_last_of(kSeparators);
  if (dot == std::string::npos || dot + 1 == full.size()) return;
  if (separator != std::string::npos && separator > dot) return;
  size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  *base = full.substr(nameStart, dot - nameStart);
  *extension = str::AsciiLower(std::string_view(full).substr(dot + 1));
}

bool InBrowserCache(const std::string& full) {
  for (const char* marker : kCacheMarkers) {
    if (full.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool Holds(const std::vector<std::string>& list, const std::string& extension) {
  // An empty extension never matches, even if an empty entry was added to the list.
  return !extension.empty() && std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RaisedSignal& raised) {
  out << (raised.signal == WatchSignal::kCacheFile ? "cache file " : "renamed ");
  return out << raised.first << " -> " << raised.second;
}

void BrowserCacheFiles::Remember(const std::string& path) {
  auto [it, added] = paths_.insert(path);
  // A duplicate path returns here, so its queue position and index counts stay unchanged.
  if (!added) return;
  order_.push_back(&*it);  // elements keep their address when the set grows
  Index(path, +1);
  if (order_.size() <= capacity_) return;
  const std::string* oldest = order_.front();
  order_.pop_front();
  // Unindexed before the erase, because the string `oldest` points to lives in paths_ and is gone
  // once erased.
  Index(*oldest, -1);
  paths_.erase(*oldest);
}

void BrowserCacheFiles::Index(const std::string& path, int delta) {
  size_t nameEnd = 0;
  // Example: "/c/ab" indexes "c", "ab" and "b". nameEnd is searched again only once `at` has
  // passed the end of the current name part.
  for (size_t at = 0; at < path.size(); ++at) {
    if (IsSeparator(path[at])) continue;
    if (nameEnd <= at) nameEnd = std::min(path.find_first_of(kSeparators, at), path.size());
    std::string piece = path.substr(at, nameEnd - at);
    auto it = pieces_.try_emplace(std::move(piece), 0).first;
    // Counts let several paths share a piece; a piece whose count reaches zero is dropped, so the
    // map holds only pieces of remembered paths.
    if ((it->second += delta) == 0) pieces_.erase(it);
  }
}

// If the first key not less than base does not start with it, no key does. With pieces "ab" and
// "b", base "a" finds "ab". An empty base is true whenever anything is remembered.
bool BrowserCacheFiles::AnyContains(std::string_view base) const {
  // The pieces that start with `base`, if any, begin at its place in order.
  auto it = pieces_.lower_bound(base);
  return it != pieces_.end() && std::string_view(it->first).starts_with(base);
}

void DownloadRules::ClearExtensions() {
  finishedExtensions_.clear();
  partialExtensions_.clear();
}

void DownloadRules::AddFinishedExtension(const std::wstring& extension) {
  // Lower-cased in ASCII only, after conversion to UTF-8, to compare with SplitName's lower-cased
  // bytes.
  finishedExtensions_.push_back(str::AsciiLower(codepage::WideToUtf8(extension)));
}

void DownloadRules::AddPartialExtension(const std::wstring& extension) {
  partialExtensions_.push_back(str::AsciiLower(codepage::WideToUtf8(extension)));
}

bool DownloadRules::IsFinished(const std::string& extension) const {
  return Holds(finishedExtensions_, extension);
}

bool DownloadRules::IsPartial(const std::string& extension) const {
  return Holds(partialExtensions_, extension);
}

std::vector<RaisedSignal> DownloadRules::Decode(const std::string& root,
                                                const std::vector<platform::ChangeRecord>& records) {
  using platform::ChangeAction;
  std::vector<RaisedSignal> raised;
  std::string extension, base;
  for (size_t i = 0; i < records.size(); ++i) {
    const platform::ChangeRecord& record = records[i];
    // Plain concatenation, so root needs its trailing separator.
    std::string full = root + record.name;
    if (record.action == ChangeAction::kAdded) {
      SplitName(full, &extension, &base);
      if (!IsFinished(extension)) continue;
      // A finished file outside a cache with no matching cache path raises nothing.
      if (InBrowserCache(full)) {
        cacheFiles_.Remember(full);
      } else if (cacheFiles_.AnyContains(base)) {
        raised.push_back({WatchSignal::kCacheFile, full, full});
      }
    } else if (record.action == ChangeAction::kRenamedOldName) {
      SplitName(full, &extension, &base);
      // An old name not directly followed by its new name is skipped. The loop later visits that
      // lone new-name record, and it matches neither branch.
      if (!IsPartial(extension) || i + 1 >= records.size() ||
          records[i + 1].action != ChangeAction::kRenamedNewName) {
        continue;
      }
      std::string newFull = root + records[i + 1].name;
      SplitName(newFull, &extension, &base);
      // Example: with "crdownload" partial and "apk" finished, "a.apk.crdownload" renamed to
      // "a.apk" raises (old path, new path).
      if (IsFinished(extension)) raised.push_back({WatchSignal::kRenamed, full, newFull});
    }
  }
  return raised;
}

}  // namespace webbridge
