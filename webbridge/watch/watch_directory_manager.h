#pragma once
// Watches directory trees, one thread per watched directory, and raises a
// signal when a finished phone-application package appears in one. This file
// is the threads' side; which records are packages is download_rules.h.
//
// Watched paths are drive roots ("c:\") mapped to local folders through the
// drive map, or local folders. The paths the signals carry are local paths
// with '/' ("/home/u/Downloads/game.apk"), as the bytes the system named the
// files with: a name that is no valid text still names its file.
#include <boost/signals2/signal.hpp>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_watch.h"
#include "platform/message_window.h"
#include "webbridge/watch/download_rules.h"

namespace webbridge {

// One watched directory, shared by the table and the manager's list of
// threads; its thread reads it through that list's reference.
struct DirectoryStruct {
  std::wstring path;
  // The open watch; shared with the directory's thread, which keeps reading
  // it until woken even after the table let it go.
  std::shared_ptr<platform::DirectoryWatch> handle;
  bool stop = false;
  // A drive armed again waits this long before it looks for its volume.
  int armDelayMs = 0;
  bool threadEnded = false;  // its thread has left the body; joining it is immediate
};

// The directory watch manager itself, not an interface: one per process.
class IWatchDirectoryManager {
 public:
  using Slot = std::function<void(const std::string&, const std::string&)>;

  IWatchDirectoryManager();
  // Stops; every thread of the manager has ended on return.
  virtual ~IWatchDirectoryManager();
  IWatchDirectoryManager(const IWatchDirectoryManager&) = delete;
  IWatchDirectoryManager& operator=(const IWatchDirectoryManager&) = delete;

  virtual bool Start(platform::WindowHandle window);
  // Ends every watch and the monitor and joins their threads; slots
  // connected since Start are disconnected. Not to be called from a slot.
  virtual void Stop();
  virtual bool AddWatchDirectory(const std::wstring& path);
  // The removed directory's thread is never detached: it ends on its own once
  // woken and is joined by the monitor's next pass or by Stop, whatever
  // detachThread says.
  virtual bool RemoveWatchDirectory(const std::wstring& path, bool detachThread);
  virtual void RemoveAllDirectories();
  virtual void ConnectSlot(WatchSignal signal, const Slot& slot);
  virtual void AddFinishedExtension(const std::wstring& extension);
  virtual void AddPartialExtension(const std::wstring& extension);

  bool running() const;
  // Paths in the table; for tests and the log.
  std::vector<std::wstring> WatchedPaths() const;
  // Whether the path's thread has its watch open (set up and reading).
  bool IsWatching(const std::wstring& path) const;
  // Whether the watch whose signal this thread is handling has been stopped
  // (removed, or the manager stopped): a slot doing long work asks between
  // steps, so stopping never waits for it. False off the watch threads.
  bool CurrentWatchStopped() const;

 private:
  // A watch thread and the directory it watches; the list owns both until
  // the thread is joined.
  struct WatchThread {
    std::shared_ptr<DirectoryStruct> dir;
    std::thread thread;
  };

  void WatchThreadBody(DirectoryStruct& dir);
  void WatchDirectory(DirectoryStruct& dir);
  void WatchChanges(DirectoryStruct& dir, platform::DirectoryWatch& watch, const std::string& folder);
  void Decode(const std::string& root, const std::vector<platform::ChangeRecord>& records);
  void MonitorThread();
  bool WaitForVolume(const DirectoryStruct& dir, char letter);
  bool SleepUnlessStopped(const DirectoryStruct* dir, int ms);
  bool IsStopped(const DirectoryStruct& dir) const;
  // Under the lock: a new entry for path with its thread started.
  bool AddLocked(const std::wstring& path, int armDelayMs);
  // Under the lock: stops and wakes the entry and takes it out of the table;
  // expected (when set) must be the entry found.
  bool RemoveLocked(const std::wstring& path, const DirectoryStruct* expected);
  // Under the lock: the entry replaced by a fresh one whose thread waits
  // armDelayMs, then for the volume. The table never lacks the drive.
  bool RearmLocked(const std::wstring& path, const DirectoryStruct* expected, int armDelayMs);
  // A watch thread ending its own entry (re-armed after armDelayMs when it is
  // a drive root), if it still is in the table.
  void EndOwnEntry(const DirectoryStruct& dir, bool rearmDriveRoot, int armDelayMs = 0);
  // Joins watch threads that have ended; every one when `all` (the caller
  // has stopped them).
  void JoinWatchThreads(bool all);

  bool running_ = false;
  platform::WindowHandle window_ = 0;
  mutable std::mutex lock_;  // the table, the thread list, rules_
  std::map<std::wstring, std::shared_ptr<DirectoryStruct>> directories_;
  std::list<WatchThread> threads_;
  std::thread monitor_;
  DownloadRules rules_;
  boost::signals2::signal<void(const std::string&, const std::string&)> signals_[kWatchSignalCount];

  // Wakes sleeps (volume polls, monitor pauses, arm delays) when a watch or
  // the manager stops.
  std::condition_variable changed_;
};

}  // namespace webbridge
