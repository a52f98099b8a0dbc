#pragma once
// Change notifications for a whole folder tree, as change records: what
// happened (added, removed, renamed old name / new name) to which entry,
// named relative to the watched folder with '/' between its parts
// ("sub/game.apk").
//
// Every folder of the tree is watched, and folders that appear later are
// watched as they appear; their contents found at that moment are reported as
// added, so nothing created in a new folder before its watch began is missed.
// A folder that could not be watched (access denied) is watched, the same
// way, once its permissions change to allow it.
// A rename inside the tree gives a renamed-old record directly followed by its
// renamed-new record; a move into the tree from outside counts as added, a
// move out of it as removed.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

enum class ChangeAction : uint32_t {
  kAdded = 1,
  kRemoved = 2,
  kModified = 3,
  kRenamedOldName = 4,
  kRenamedNewName = 5,
};

struct ChangeRecord {
  ChangeAction action;
  std::string name;  // relative to the watched folder
};

enum class WatchRead {
  kChanges,   // records were appended (possibly after an overflow, see below)
  kWoken,     // Wake was called; no further reads succeed
  kFailed,    // the watched folder is gone (deleted, moved away, unmounted) or reading failed
};

class DirectoryWatch {
 public:
  static constexpr size_t kMaxQueuedRecords = 1u << 18;

  // Watches folder and everything below it; null when folder cannot be
  // watched (errno says why). Symbolic links are not followed.
  // On Windows every folder of the tree is held open (shared for deletion),
  // and a rename between two folders of the tree is reported as removed and
  // added.
  static std::unique_ptr<DirectoryWatch> Open(const std::string& folder,
                                              size_t maxQueuedRecords = kMaxQueuedRecords);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Blocks until changes arrive, Wake is called or the watch fails.
  // A thread of the watch drains the kernel's queue all the time, so a
  // caller that is slow between two reads (the hand-off pauses 50 ms per
  // package) does not make the kernel drop changes; up to
  // kMaxQueuedRecords records wait here, more count as an overflow.
  WatchRead Read(std::vector<ChangeRecord>* records);

  // Ends a pending or future Read at once; safe from any thread.
  void Wake();

  // Changes the system dropped because they came faster than they were read
  // (the kernel queue overflowed), counted since the last call. The records
  // of those changes are missing: callers should say so.
  uint64_t TakeOverflows();

  // Folders of the tree that could not be watched (the system's limit on
  // watches was reached, or access was denied), counted since the last call.
  uint64_t TakeUnwatchedFolders();

  const std::string& folder() const { return folder_; }
  // The system's handle of the watch (of its top folder), for diagnostics.
  int nativeHandle() const;
  // Folders watched at the moment.
  size_t watchedFolders() const;

 private:
  // The system's side of the watch: every call but Wake comes from the drain
  // thread. Each system's back end defines it.
  struct Native;

  DirectoryWatch(std::string folder, size_t maxQueued);
  void Drain();
  // Native's Read and Wake, where its type is known.
  WatchRead ReadFromSystem(std::vector<ChangeRecord>* records);
  void WakeSystem();
  void CountOverflow();
  void CountUnwatchedFolder();
  void AddWatchedFolders(long delta);

  const std::string folder_;
  std::unique_ptr<Native> native_;
  mutable std::mutex countsMutex_;  // the counters are read from other threads
  uint64_t overflows_ = 0;
  uint64_t unwatched_ = 0;
  size_t watched_ = 0;

  // Records drained from the system, waiting for Read.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<ChangeRecord> queue_;
  const size_t maxQueued_;
  bool overflowSeen_ = false;  // Read answers kChanges once for it
  bool woken_ = false;
  bool ended_ = false;
  WatchRead endReason_ = WatchRead::kFailed;
  std::thread drainer_;
};

}  // namespace platform
