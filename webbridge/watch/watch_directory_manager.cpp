#include "webbridge/watch/watch_directory_manager.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/codepage.h"
#include "platform/drives.h"
#include "webbridge/base/log_sink.h"

namespace webbridge {
namespace {

constexpr int kVolumePollMs = 500;
constexpr int kRearmPauseMs = 1000;
// The monitor only looks for volumes that went away; once a second is soon
// enough and keeps an idle bridge off the processor.
constexpr int kMonitorPassMs = 1000;

constexpr wchar_t kStartWatchingLog[] = L"开始监听";
constexpr wchar_t kOverflowLog[] = L"监听队列溢出，部分文件变动未能读取:";
constexpr wchar_t kUnwatchedLog[] = L"部分文件夹无法监听:";

// The manager and entry of the watch thread running here, for slots that
// ask whether their watch was stopped.
struct CurrentWatch {
  const IWatchDirectoryManager* manager = nullptr;
  const DirectoryStruct* dir = nullptr;
};
thread_local CurrentWatch t_currentWatch;

std::string Narrow(const std::wstring& text) { return codepage::WideToUtf8(text); }

bool HasDriveLetter(const std::wstring& path) {
  return path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0]);
}

bool IsDriveRoot(const std::wstring& path) {
  return path.size() == 3 && HasDriveLetter(path) && (path[2] == L'\\' || path[2] == L'/');
}

// The local folder a watched path stands for, without a trailing '/';
// "" when the drive maps to nothing.
std::string LocalFolder(const std::wstring& path) {
  std::string local = platform::ToLocalPath(Narrow(path));
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  return local;
}

}  // namespace

IWatchDirectoryManager::IWatchDirectoryManager() = default;

IWatchDirectoryManager::~IWatchDirectoryManager() { Stop(); }

bool IWatchDirectoryManager::running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

bool IWatchDirectoryManager::Start(platform::WindowHandle window) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_) return true;
  directories_.clear();
  rules_.ClearExtensions();
  // Device notifications have no counterpart here: the monitor notices
  // volumes that come and go. The window is kept for the record.
  window_ = window;
  running_ = true;
  monitor_ = std::thread([this] { MonitorThread(); });
  return true;
}

void IWatchDirectoryManager::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_) return;
    // Cleared first, so no watch thread re-arms a directory behind our back.
    running_ = false;
    changed_.notify_all();
  }
  RemoveAllDirectories();
  monitor_.join();
  // Nothing adds watches now: every thread of the list has been told to stop.
  JoinWatchThreads(true);
  for (auto& signal : signals_) signal.disconnect_all_slots();
}

void IWatchDirectoryManager::RemoveAllDirectories() {
  std::lock_guard<std::mutex> guard(lock_);
  while (!directories_.empty()) {
    auto first = directories_.begin();
    RemoveLocked(first->first, first->second.get());
  }
}

bool IWatchDirectoryManager::AddWatchDirectory(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_ || directories_.count(path)) return false;
  return AddLocked(path, 0);
}

bool IWatchDirectoryManager::AddLocked(const std::wstring& path, int armDelayMs) {
  auto dir = std::make_shared<DirectoryStruct>();
  dir->path = path;
  dir->armDelayMs = armDelayMs;
  WatchThread& entry = threads_.emplace_back();
  entry.dir = dir;
  try {
    entry.thread = std::thread([this, raw = dir.get()] { WatchThreadBody(*raw); });
  } catch (const std::exception&) {
    threads_.pop_back();
    return false;
  }
  directories_[path] = dir;
  return true;
}

bool IWatchDirectoryManager::RemoveWatchDirectory(const std::wstring& path, bool /*detachThread*/) {
  std::lock_guard<std::mutex> guard(lock_);
  return running_ && RemoveLocked(path, nullptr);
}

bool IWatchDirectoryManager::RemoveLocked(const std::wstring& path, const DirectoryStruct* expected) {
  auto it = directories_.find(path);
  if (it == directories_.end() || (expected && it->second.get() != expected)) return false;
  DirectoryStruct& dir = *it->second;
  dir.stop = true;
  if (dir.handle) dir.handle->Wake();
  dir.handle.reset();
  std::printf("Remove Directory : %s\n", Narrow(path).c_str());
  std::fflush(stdout);
  directories_.erase(it);
  changed_.notify_all();
  return true;
}

bool IWatchDirectoryManager::RearmLocked(const std::wstring& path, const DirectoryStruct* expected,
                                         int armDelayMs) {
  return running_ && RemoveLocked(path, expected) && AddLocked(path, armDelayMs);
}

void IWatchDirectoryManager::EndOwnEntry(const DirectoryStruct& dir, bool rearmDriveRoot,
                                         int armDelayMs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (rearmDriveRoot && IsDriveRoot(dir.path)) {
    RearmLocked(dir.path, &dir, armDelayMs);
  } else if (running_) {
    RemoveLocked(dir.path, &dir);
  }
}

void IWatchDirectoryManager::JoinWatchThreads(bool all) {
  std::list<WatchThread> done;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (all || it->dir->threadEnded) done.splice(done.end(), threads_, it);
      it = next;
    }
  }
  for (WatchThread& entry : done) entry.thread.join();
}

void IWatchDirectoryManager::ConnectSlot(WatchSignal signal, const Slot& slot) {
  if (!running()) return;
  signals_[static_cast<size_t>(signal)].connect(slot);
}

void IWatchDirectoryManager::AddFinishedExtension(const std::wstring& extension) {
  std::lock_guard<std::mutex> guard(lock_);
  rules_.AddFinishedExtension(extension);
}

void IWatchDirectoryManager::AddPartialExtension(const std::wstring& extension) {
  std::lock_guard<std::mutex> guard(lock_);
  rules_.AddPartialExtension(extension);
}

std::vector<std::wstring> IWatchDirectoryManager::WatchedPaths() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::wstring> paths;
  for (const auto& entry : directories_) paths.push_back(entry.first);
  return paths;
}

bool IWatchDirectoryManager::IsWatching(const std::wstring& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = directories_.find(path);
  return it != directories_.end() && it->second->handle != nullptr;
}

bool IWatchDirectoryManager::IsStopped(const DirectoryStruct& dir) const {
  return dir.stop || !running_;
}

bool IWatchDirectoryManager::CurrentWatchStopped() const {
  if (t_currentWatch.manager != this) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return IsStopped(*t_currentWatch.dir);
}

bool IWatchDirectoryManager::SleepUnlessStopped(const DirectoryStruct* dir, int ms) {
  std::unique_lock<std::mutex> guard(lock_);
  auto stopped = [&] { return dir ? IsStopped(*dir) : !running_; };
  changed_.wait_for(guard, std::chrono::milliseconds(ms), stopped);
  return !stopped();
}

bool IWatchDirectoryManager::WaitForVolume(const DirectoryStruct& dir, char letter) {
  while (!platform::IsVolumeReady(letter)) {
    if (!SleepUnlessStopped(&dir, kVolumePollMs)) return false;
  }
  return true;
}

void IWatchDirectoryManager::WatchThreadBody(DirectoryStruct& dir) {
  t_currentWatch = {this, &dir};
  WatchDirectory(dir);
  t_currentWatch = {};
  std::lock_guard<std::mutex> guard(lock_);
  dir.threadEnded = true;
}

void IWatchDirectoryManager::WatchDirectory(DirectoryStruct& dir) {
  if (!running()) return;
  if (dir.armDelayMs > 0 && !SleepUnlessStopped(&dir, dir.armDelayMs)) return;
  const std::wstring& path = dir.path;
  char letter = HasDriveLetter(path) ? static_cast<char>(path[0]) : 0;
  uint32_t type = letter ? platform::GetDriveType(letter) : platform::DRIVE_FIXED;
  if (type == platform::DRIVE_CDROM) return;
  if (IsDriveRoot(path) && (type == platform::DRIVE_REMOVABLE || type == platform::DRIVE_FIXED)) {
    if (!WaitForVolume(dir, letter)) return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (IsStopped(dir)) return;
  }
  std::string folder = LocalFolder(path);
  std::shared_ptr<platform::DirectoryWatch> watch =
      folder.empty() ? nullptr : platform::DirectoryWatch::Open(folder);
  if (!watch) {
    // A drive whose folder is there but cannot be watched (access denied,
    // the system's watches used up) is tried again, like a drive without
    // its volume; anything else leaves the table.
    EndOwnEntry(dir, !folder.empty() && IsDriveRoot(path), kRearmPauseMs);
    return;
  }
  AppendLog(kStartWatchingLog + path);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (IsStopped(dir)) return;
    dir.handle = watch;
  }
  std::printf("Watch Directory : %s( %d )\n", Narrow(path).c_str(), watch->nativeHandle());
  std::fflush(stdout);
  if (uint64_t unwatched = watch->TakeUnwatchedFolders()) {
    AppendLog(kUnwatchedLog + path + L" (" + std::to_wstring(unwatched) + L")");
  }
  WatchChanges(dir, *watch, folder);
}

// Reads through the thread's own reference: a removal may reset the entry's
// handle (after waking it) at any moment once it was published.
void IWatchDirectoryManager::WatchChanges(DirectoryStruct& dir, platform::DirectoryWatch& watch,
                                          const std::string& folder) {
  const std::string root = folder == "/" ? "/" : folder + "/";
  std::vector<platform::ChangeRecord> records;
  for (;;) {
    records.clear();
    platform::WatchRead result = watch.Read(&records);
    bool stopped;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopped = IsStopped(dir);
    }
    if (stopped) {
      std::printf("Terminate %s Thread\n", Narrow(dir.path).c_str());
      std::fflush(stdout);
      return;
    }
    if (result != platform::WatchRead::kChanges) {
      // The folder went away or cannot be read: end like a removed
      // directory. A drive root is armed again, to wait for its volume.
      EndOwnEntry(dir, true);
      return;
    }
    if (watch.TakeOverflows() > 0) {
      std::printf("Watch queue overflow : %s\n", Narrow(dir.path).c_str());
      std::fflush(stdout);
      AppendLog(kOverflowLog + dir.path);
    }
    if (uint64_t unwatched = watch.TakeUnwatchedFolders()) {
      AppendLog(kUnwatchedLog + dir.path + L" (" + std::to_wstring(unwatched) + L")");
    }
    Decode(root, records);
  }
}

void IWatchDirectoryManager::Decode(const std::string& root,
                                    const std::vector<platform::ChangeRecord>& records) {
  std::vector<RaisedSignal> raised;
  {
    // The rules are read under the lock that guards their writes; the
    // slots run after it is released.
    std::lock_guard<std::mutex> guard(lock_);
    raised = rules_.Decode(root, records);
  }
  // A stopped watch raises nothing more: its packages are not handed over.
  for (const RaisedSignal& r : raised) {
    if (CurrentWatchStopped()) break;
    signals_[static_cast<size_t>(r.signal)](r.first, r.second);
  }
}

void IWatchDirectoryManager::MonitorThread() {
  while (running()) {
    JoinWatchThreads(false);
    {
      std::lock_guard<std::mutex> guard(lock_);
      std::vector<std::wstring> gone;
      for (const auto& [path, dir] : directories_) {
        // Only open watches: a directory still waiting for its volume is
        // in the state a re-arm would bring it to.
        if (path.size() == 3 && dir->handle && !platform::IsVolumeReady(static_cast<char>(path[0]))) {
          gone.push_back(path);
        }
      }
      for (const std::wstring& path : gone) RearmLocked(path, nullptr, kRearmPauseMs);
    }
    SleepUnlessStopped(nullptr, kMonitorPassMs);
  }
}

}  // namespace webbridge
