#pragma once
// Watches directory trees, one thread per watched directory, and raises a
// signal when a finished phone-application package appears in one.
//
// Watched paths are drive roots ("c:\") mapped to local folders through the
// drive map, or local folders. The paths the signals carry are local paths
// with '/' ("/home/u/Downloads/game.apk").
#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory_watch.h"
#include "platform/message_window.h"

namespace webbridge {

struct DirectoryStruct {
  std::wstring path;
  boost::thread* thread = nullptr;
  // The open watch; shared with the directory's thread, which keeps reading
  // it until woken even after the table let it go.
  std::shared_ptr<platform::DirectoryWatch> handle;
  bool stop = false;
};

class IWatchDirectoryManager {
 public:
  using Slot = std::function<void(const std::wstring&, const std::wstring&)>;
  static constexpr int kSignalCount = 4;
  static constexpr int kCacheSignal = 0;    // (full path, full path)
  static constexpr int kRenamedSignal = 1;  // (old full path, new full path)

  IWatchDirectoryManager();
  // Stops; every thread of the manager has ended on return.
  virtual ~IWatchDirectoryManager();
  IWatchDirectoryManager(const IWatchDirectoryManager&) = delete;
  IWatchDirectoryManager& operator=(const IWatchDirectoryManager&) = delete;

  virtual bool Start(platform::WindowHandle window);
  // Ends every watch and the monitor and waits for their threads; slots
  // connected since Start are disconnected. Not to be called from a slot.
  virtual void Stop();
  virtual bool AddWatchDirectory(const std::wstring& path);
  virtual bool RemoveWatchDirectory(const std::wstring& path, bool detachThread);
  virtual void RemoveAllDirectories();
  virtual void ConnectSlot(int signal, const Slot& slot);
  virtual void AddFinishedExtension(const std::wstring& extension);
  virtual void AddPartialExtension(const std::wstring& extension);

  bool running() const;
  // Paths in the table; for tests and the log.
  std::vector<std::wstring> WatchedPaths() const;
  // Whether the path's thread has its watch open (set up and reading).
  bool IsWatching(const std::wstring& path) const;

 private:
  void WatchThread(std::shared_ptr<DirectoryStruct> dir);
  void WatchChanges(DirectoryStruct& dir, platform::DirectoryWatch& watch, const std::string& folder);
  void Decode(const std::wstring& path, const std::vector<platform::ChangeRecord>& records);
  void OnFinishedAdded(const std::wstring& full, const std::wstring& base);
  void MonitorThread();
  bool WaitForVolume(const DirectoryStruct& dir, char letter);
  bool SleepUnlessStopped(const DirectoryStruct* dir, int ms);
  bool IsStopped(const DirectoryStruct& dir) const;
  void ThreadEnded();
  // Under the lock; expected (when set) must be the entry found.
  bool RemoveLocked(const std::wstring& path, bool detachThread, const DirectoryStruct* expected);
  // A watch thread ending its own entry, if it still is in the table.
  bool RemoveOwnEntry(const DirectoryStruct& dir);
  bool HasExtension(const std::vector<std::wstring>& list, const std::wstring& extension) const;

  bool running_ = false;
  platform::WindowHandle window_ = 0;
  mutable boost::mutex lock_;
  std::map<std::wstring, std::shared_ptr<DirectoryStruct>> directories_;
  boost::thread_group threads_;
  boost::thread* monitor_ = nullptr;
  std::vector<std::wstring> finishedExtensions_;
  std::vector<std::wstring> partialExtensions_;
  std::map<std::wstring, int> cachePaths_;
  boost::signals2::signal<void(const std::wstring&, const std::wstring&)> signals_[kSignalCount];

  // Wakes sleeps (volume polls, monitor pauses) when a watch or the manager
  // stops, and lets Stop wait for detached watch threads.
  boost::condition_variable changed_;
  int liveThreads_ = 0;
};

}  // namespace webbridge
