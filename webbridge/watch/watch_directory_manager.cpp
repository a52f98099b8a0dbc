#include "webbridge/watch/watch_directory_manager.h"

#include <cstdio>
#include <cwctype>
#include <exception>
#include <utility>

#include "common/codepage.h"
#include "platform/drives.h"
#include "webbridge/shell/log_sink.h"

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
const wchar_t* const kCacheMarkers[] = {L"INetCache", L"Temporary Internet Files"};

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

// The extension (after the last '.' of the file name, lower-cased) and the
// base (the file name before that '.'); both empty without such a '.'. A dot
// in a folder name is no extension.
void SplitName(const std::wstring& full, std::wstring* extension, std::wstring* base) {
  extension->clear();
  base->clear();
  size_t dot = full.rfind(L'.');
  size_t separator = full.find_last_of(L"\\/");
  if (dot == std::wstring::npos || dot + 1 == full.size()) return;
  if (separator != std::wstring::npos && separator > dot) return;
  size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
  *base = full.substr(nameStart, dot - nameStart);
  for (wchar_t c : full.substr(dot + 1)) extension->push_back(static_cast<wchar_t>(std::towlower(c)));
}

bool InBrowserCache(const std::wstring& full) {
  for (const wchar_t* marker : kCacheMarkers) {
    if (full.find(marker) != std::wstring::npos) return true;
  }
  return false;
}

}  // namespace

IWatchDirectoryManager::IWatchDirectoryManager() = default;

IWatchDirectoryManager::~IWatchDirectoryManager() { Stop(); }

bool IWatchDirectoryManager::running() const {
  boost::lock_guard<boost::mutex> guard(lock_);
  return running_;
}

bool IWatchDirectoryManager::Start(platform::WindowHandle window) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (running_) return true;
  directories_.clear();
  finishedExtensions_.clear();
  partialExtensions_.clear();
  // Device notifications have no counterpart here: the monitor notices
  // volumes that come and go. The window is kept for the record.
  window_ = window;
  running_ = true;
  monitor_ = threads_.create_thread([this] { MonitorThread(); });
  return true;
}

void IWatchDirectoryManager::Stop() {
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    if (!running_) return;
    // Cleared first, so no watch thread re-arms a directory behind our back.
    running_ = false;
    changed_.notify_all();
  }
  RemoveAllDirectories();
  monitor_->join();
  {
    boost::unique_lock<boost::mutex> guard(lock_);
    threads_.remove_thread(monitor_);
    delete monitor_;
    monitor_ = nullptr;
    // Detached watch threads still use this object until they see stop.
    while (liveThreads_ > 0) changed_.wait(guard);
  }
  for (auto& signal : signals_) signal.disconnect_all_slots();
}

void IWatchDirectoryManager::RemoveAllDirectories() {
  boost::lock_guard<boost::mutex> guard(lock_);
  for (auto& [path, dir] : directories_) {
    if (!dir->thread) continue;
    dir->stop = true;
    if (dir->handle) dir->handle->Wake();
    dir->handle.reset();
    threads_.remove_thread(dir->thread);
    dir->thread->detach();
    delete dir->thread;
    dir->thread = nullptr;
  }
  directories_.clear();
  changed_.notify_all();
}

bool IWatchDirectoryManager::AddWatchDirectory(const std::wstring& path) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (!running_ || directories_.count(path)) return false;
  auto dir = std::make_shared<DirectoryStruct>();
  dir->path = path;
  try {
    dir->thread = threads_.create_thread([this, dir] { WatchThread(dir); });
  } catch (const std::exception&) {
    return false;
  }
  ++liveThreads_;
  directories_[path] = dir;
  return true;
}

bool IWatchDirectoryManager::RemoveWatchDirectory(const std::wstring& path, bool detachThread) {
  boost::lock_guard<boost::mutex> guard(lock_);
  return running_ && RemoveLocked(path, detachThread, nullptr);
}

bool IWatchDirectoryManager::RemoveLocked(const std::wstring& path, bool detachThread,
                                          const DirectoryStruct* expected) {
  auto it = directories_.find(path);
  if (it == directories_.end() || (expected && it->second.get() != expected)) return false;
  DirectoryStruct& dir = *it->second;
  dir.stop = true;
  if (dir.handle) dir.handle->Wake();
  dir.handle.reset();
  if (detachThread && dir.thread) {
    threads_.remove_thread(dir.thread);
    dir.thread->detach();
    delete dir.thread;
    dir.thread = nullptr;
  }
  std::printf("Remove Directory : %s\n", Narrow(path).c_str());
  std::fflush(stdout);
  directories_.erase(it);
  changed_.notify_all();
  return true;
}

bool IWatchDirectoryManager::RemoveOwnEntry(const DirectoryStruct& dir) {
  boost::lock_guard<boost::mutex> guard(lock_);
  return running_ && RemoveLocked(dir.path, false, &dir);
}

void IWatchDirectoryManager::ConnectSlot(int signal, const Slot& slot) {
  if (signal < 0 || signal >= kSignalCount || !running()) return;
  signals_[signal].connect(slot);
}

void IWatchDirectoryManager::AddFinishedExtension(const std::wstring& extension) {
  boost::lock_guard<boost::mutex> guard(lock_);
  finishedExtensions_.push_back(extension);
}

void IWatchDirectoryManager::AddPartialExtension(const std::wstring& extension) {
  boost::lock_guard<boost::mutex> guard(lock_);
  partialExtensions_.push_back(extension);
}

std::vector<std::wstring> IWatchDirectoryManager::WatchedPaths() const {
  boost::lock_guard<boost::mutex> guard(lock_);
  std::vector<std::wstring> paths;
  for (const auto& entry : directories_) paths.push_back(entry.first);
  return paths;
}

bool IWatchDirectoryManager::IsWatching(const std::wstring& path) const {
  boost::lock_guard<boost::mutex> guard(lock_);
  auto it = directories_.find(path);
  return it != directories_.end() && it->second->handle != nullptr;
}

bool IWatchDirectoryManager::IsStopped(const DirectoryStruct& dir) const {
  return dir.stop || !running_;
}

bool IWatchDirectoryManager::SleepUnlessStopped(const DirectoryStruct* dir, int ms) {
  boost::unique_lock<boost::mutex> guard(lock_);
  auto stopped = [&] { return dir ? IsStopped(*dir) : !running_; };
  changed_.wait_for(guard, boost::chrono::milliseconds(ms), stopped);
  return !stopped();
}

bool IWatchDirectoryManager::WaitForVolume(const DirectoryStruct& dir, char letter) {
  while (!platform::IsVolumeReady(letter)) {
    if (!SleepUnlessStopped(&dir, kVolumePollMs)) return false;
  }
  return true;
}

void IWatchDirectoryManager::ThreadEnded() {
  boost::lock_guard<boost::mutex> guard(lock_);
  --liveThreads_;
  changed_.notify_all();
}

void IWatchDirectoryManager::WatchThread(std::shared_ptr<DirectoryStruct> dir) {
  struct EndGuard {
    IWatchDirectoryManager* self;
    DirectoryStruct* dir;
    ~EndGuard() {
      {
        // A thread whose entry was removed without detaching lets go of its
        // own thread object.
        boost::lock_guard<boost::mutex> guard(self->lock_);
        if (dir->thread) {
          self->threads_.remove_thread(dir->thread);
          dir->thread->detach();
          delete dir->thread;
          dir->thread = nullptr;
        }
      }
      self->ThreadEnded();
    }
  } endGuard{this, dir.get()};

  if (!running()) return;
  const std::wstring& path = dir->path;
  char letter = HasDriveLetter(path) ? static_cast<char>(path[0]) : 0;
  uint32_t type = letter ? platform::GetDriveType(letter) : platform::DRIVE_FIXED;
  if (type == platform::DRIVE_CDROM) return;
  if (IsDriveRoot(path) && (type == platform::DRIVE_REMOVABLE || type == platform::DRIVE_FIXED)) {
    if (!WaitForVolume(*dir, letter)) return;
  }
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    if (IsStopped(*dir)) return;
  }
  std::string folder = LocalFolder(path);
  std::shared_ptr<platform::DirectoryWatch> watch =
      folder.empty() ? nullptr : platform::DirectoryWatch::Open(folder);
  if (!watch) {
    RemoveOwnEntry(*dir);
    return;
  }
  AppendLog(kStartWatchingLog + path);
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    if (IsStopped(*dir)) return;
    dir->handle = watch;
  }
  std::printf("Watch Directory : %s( %d )\n", Narrow(path).c_str(), watch->nativeHandle());
  std::fflush(stdout);
  if (uint64_t unwatched = watch->TakeUnwatchedFolders()) {
    AppendLog(kUnwatchedLog + path + L" (" + std::to_wstring(unwatched) + L")");
  }
  WatchChanges(*dir, *watch, folder);
}

// Reads through the thread's own reference: a removal may reset the entry's
// handle (after waking it) at any moment once it was published.
void IWatchDirectoryManager::WatchChanges(DirectoryStruct& dir, platform::DirectoryWatch& watch,
                                          const std::string& folder) {
  const std::wstring root = codepage::Utf8ToWide(folder == "/" ? "/" : folder + "/");
  std::vector<platform::ChangeRecord> records;
  for (;;) {
    records.clear();
    platform::WatchRead result = watch.Read(&records);
    bool stopped;
    {
      boost::lock_guard<boost::mutex> guard(lock_);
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
      if (RemoveOwnEntry(dir) && IsDriveRoot(dir.path)) AddWatchDirectory(dir.path);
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

bool IWatchDirectoryManager::HasExtension(const std::vector<std::wstring>& list,
                                          const std::wstring& extension) const {
  if (extension.empty()) return false;
  for (const std::wstring& item : list) {
    if (item == extension) return true;
  }
  return false;
}

void IWatchDirectoryManager::Decode(const std::wstring& root,
                                    const std::vector<platform::ChangeRecord>& records) {
  std::wstring extension, base;
  for (size_t i = 0; i < records.size(); ++i) {
    const platform::ChangeRecord& record = records[i];
    std::wstring full = root + codepage::Utf8ToWide(record.name);
    if (record.action == platform::ChangeAction::kAdded) {
      SplitName(full, &extension, &base);
      if (HasExtension(finishedExtensions_, extension)) OnFinishedAdded(full, base);
    } else if (record.action == platform::ChangeAction::kRenamedOldName) {
      SplitName(full, &extension, &base);
      if (!HasExtension(partialExtensions_, extension) || i + 1 >= records.size() ||
          records[i + 1].action != platform::ChangeAction::kRenamedNewName) {
        continue;
      }
      std::wstring newFull = root + codepage::Utf8ToWide(records[i + 1].name);
      SplitName(newFull, &extension, &base);
      if (HasExtension(finishedExtensions_, extension)) signals_[kRenamedSignal](full, newFull);
    }
  }
}

void IWatchDirectoryManager::OnFinishedAdded(const std::wstring& full, const std::wstring& base) {
  bool matches = false;
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    if (InBrowserCache(full)) {
      cachePaths_[full] = 1;
      return;
    }
    for (const auto& entry : cachePaths_) {
      if (entry.first.find(base) != std::wstring::npos) {
        matches = true;
        break;
      }
    }
  }
  if (matches) signals_[kCacheSignal](full, full);
}

void IWatchDirectoryManager::MonitorThread() {
  while (running()) {
    std::vector<std::wstring> gone;
    {
      boost::lock_guard<boost::mutex> guard(lock_);
      for (const auto& [path, dir] : directories_) {
        // Only open watches: a directory still waiting for its volume is
        // in the state a re-arm would bring it to.
        if (path.size() == 3 && dir->handle && !platform::IsVolumeReady(static_cast<char>(path[0]))) {
          gone.push_back(path);
        }
      }
    }
    for (const std::wstring& path : gone) {
      RemoveWatchDirectory(path, true);
      SleepUnlessStopped(nullptr, kRearmPauseMs);
      AddWatchDirectory(path);
    }
    SleepUnlessStopped(nullptr, kMonitorPassMs);
  }
}

}  // namespace webbridge
