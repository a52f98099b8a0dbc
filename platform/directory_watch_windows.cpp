// ReadDirectoryChangesW, one handle per folder: Wine does not report changes
// inside existing subfolders of a subtree watch. Every folder's read
// completes on one completion port, which Wake also posts to.
#include <windows.h>

#include <errno.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/directory_watch.h"
#include "platform/directory_watch_tree.h"
#include "platform/unique_fd.h"
#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using windows::FromHandle;
using windows::ToHandle;
using windows::WidePath;

constexpr DWORD kReadBufferSize = 32768;
constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
// A moved or deleted top folder sends its own handle nothing: it is looked
// for this often while nothing else happens.
constexpr DWORD kIdentityCheckMs = 200;
// How long closing waits for the system to give back a cancelled read's buffer.
constexpr DWORD kCancelWaitMs = 2000;
constexpr ULONG_PTR kWakeKey = 0;

// A real folder, not a link to one: links are not followed.
bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(FromHandle(CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY, windows::kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)));
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

struct DirectoryWatch::Native {
  struct Folder {
    std::string relative;
    UniqueFd handle;
    OVERLAPPED overlapped{};
    alignas(DWORD) char buffer[kReadBufferSize];
  };

  Native(DirectoryWatch& owner, UniqueFd port) : owner_(owner), port_(std::move(port)) {}
  ~Native();

  WatchRead Read(std::vector<ChangeRecord>* records);
  void Wake() { PostQueuedCompletionStatus(ToHandle(port_.get()), 0, kWakeKey, nullptr); }

  // Watches `relative` ("" for the top) and the folders below it. With
  // records, entries found are appended to them as added.
  void WatchTree(const std::string& relative, std::vector<ChangeRecord>* records);
  bool Watch(const std::string& relative, UniqueFd handle);
  bool Arm(Folder& folder);
  void Decode(const Folder& folder, std::vector<ChangeRecord>* records);
  // An entry that appeared; a folder is watched and its contents added too.
  void Added(const std::string& relative, std::vector<ChangeRecord>* records);
  // Stops watching `relative` and the folders below it.
  void ForgetTree(const std::string& relative);
  void Retire(ULONG_PTR key);
  bool TopFolderStillThere() const;

  DirectoryWatch& owner_;
  const std::string& folder_ = owner_.folder_;
  UniqueFd port_;
  std::unordered_map<ULONG_PTR, std::unique_ptr<Folder>> folders_;
  // Closed folders whose cancelled read has not come back yet: the system
  // still owns their buffers.
  std::unordered_map<ULONG_PTR, std::unique_ptr<Folder>> retired_;
  ULONG_PTR nextKey_ = kWakeKey + 1;
  ULONG_PTR topKey_ = kWakeKey;
  int topHandle_ = -1;  // set before the drain thread starts, read by any thread
  bool failed_ = false;
  // Entries reported as added by a look through a new folder whose own
  // creation records may still come; each is reported once.
  std::unordered_set<std::string> scanned_;
};

DirectoryWatch::Native::~Native() {
  for (auto& [key, folder] : folders_) retired_.emplace(key, std::move(folder));
  folders_.clear();
  for (auto& [key, folder] : retired_) folder->handle.reset();
  while (!retired_.empty()) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    if (!GetQueuedCompletionStatus(ToHandle(port_.get()), &bytes, &key, &overlapped, kCancelWaitMs) && !overlapped) {
      // The system kept a buffer: leave it to it rather than free it under a read.
      for (auto& [k, folder] : retired_) folder.release();
      break;
    }
    retired_.erase(key);
  }
}

bool DirectoryWatch::Native::Arm(Folder& folder) {
  folder.overlapped = OVERLAPPED{};
  return ReadDirectoryChangesW(ToHandle(folder.handle.get()), folder.buffer, kReadBufferSize, FALSE, kChanges, nullptr,
                               &folder.overlapped, nullptr) != 0;
}

bool DirectoryWatch::Native::Watch(const std::string& relative, UniqueFd handle) {
  const ULONG_PTR key = nextKey_++;
  if (!CreateIoCompletionPort(ToHandle(handle.get()), ToHandle(port_.get()), key, 0)) return false;
  auto folder = std::make_unique<Folder>();
  folder->relative = relative;
  folder->handle = std::move(handle);
  if (!Arm(*folder)) return false;
  if (relative.empty()) {
    topKey_ = key;
    topHandle_ = folder->handle.get();
  }
  folders_.emplace(key, std::move(folder));
  owner_.AddWatchedFolders(1);
  return true;
}

void DirectoryWatch::Native::WatchTree(const std::string& relative, std::vector<ChangeRecord>* records) {
  auto watch = [this](const std::string& current, const std::string& full) {
    UniqueFd handle = OpenFolder(full);
    const DWORD error = GetLastError();
    if (handle && Watch(current, std::move(handle))) return true;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY) {
      owner_.CountUnwatchedFolder();
    }
    return false;
  };
  auto list = [](const std::string& full) {
    std::vector<watch_tree::FolderEntry> entries;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(WidePath(full + "/*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back({windows::WideToUtf8(name), IsFolder(entry.dwFileAttributes)});
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return entries;
  };
  watch_tree::WalkTree(folder_, relative, records, &scanned_, watch, list);
}

void DirectoryWatch::Native::Retire(ULONG_PTR key) {
  auto it = folders_.find(key);
  if (it == folders_.end()) return;
  it->second->handle.reset();  // cancels its read, which still completes
  retired_.emplace(key, std::move(it->second));
  folders_.erase(it);
  owner_.AddWatchedFolders(-1);
}

void DirectoryWatch::Native::ForgetTree(const std::string& relative) {
  std::vector<ULONG_PTR> gone;
  for (const auto& [key, folder] : folders_) {
    if (key != topKey_ && watch_tree::IsAtOrUnder(folder->relative, relative)) gone.push_back(key);
  }
  for (ULONG_PTR key : gone) Retire(key);
}

void DirectoryWatch::Native::Added(const std::string& relative, std::vector<ChangeRecord>* records) {
  records->push_back({ChangeAction::kAdded, relative});
  if (IsFolder(GetFileAttributesW(WidePath(folder_ + "/" + relative).c_str()))) WatchTree(relative, records);
}

void DirectoryWatch::Native::Decode(const Folder& folder, std::vector<ChangeRecord>* records) {
  std::string oldName;  // a renamed-old record waiting for its new name
  bool haveOld = false;
  for (DWORD offset = 0;;) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(folder.buffer + offset);
    const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    const std::string relative = watch_tree::Join(folder.relative, windows::WideToUtf8(name));
    switch (info->Action) {
      case FILE_ACTION_ADDED:
        // Made while its new folder was being looked through: added already.
        if (scanned_.erase(relative) > 0) break;
        Added(relative, records);
        break;
      case FILE_ACTION_REMOVED:
        scanned_.erase(relative);
        records->push_back({ChangeAction::kRemoved, relative});
        ForgetTree(relative);
        break;
      case FILE_ACTION_RENAMED_OLD_NAME:
        scanned_.erase(relative);
        oldName = relative;
        haveOld = true;
        break;
      case FILE_ACTION_RENAMED_NEW_NAME:
        if (!haveOld) {
          Added(relative, records);
          break;
        }
        records->push_back({ChangeAction::kRenamedOldName, oldName});
        records->push_back({ChangeAction::kRenamedNewName, relative});
        // A folder's handles follow it: only the names change.
        for (auto& [key, watched] : folders_) watch_tree::Rebase(&watched->relative, oldName, relative);
        haveOld = false;
        break;
      default:
        break;
    }
    if (info->NextEntryOffset == 0) break;
    offset += info->NextEntryOffset;
  }
  // The two halves of one rename come in one read; an old name alone left the tree.
  if (haveOld) {
    records->push_back({ChangeAction::kRemoved, oldName});
    ForgetTree(oldName);
  }
}

bool DirectoryWatch::Native::TopFolderStillThere() const {
  auto top = folders_.find(topKey_);
  if (top == folders_.end()) return false;
  UniqueFd now = OpenFolder(folder_);
  return now && SameFile(ToHandle(now.get()), ToHandle(top->second->handle.get()));
}

WatchRead DirectoryWatch::Native::Read(std::vector<ChangeRecord>* records) {
  const size_t before = records->size();
  for (;;) {
    if (failed_) return WatchRead::kFailed;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const bool completed =
        GetQueuedCompletionStatus(ToHandle(port_.get()), &bytes, &key, &overlapped, kIdentityCheckMs) != 0;
    if (!completed && !overlapped) {
      // Nothing is pending: whatever a look through a new folder found has
      // had its own record by now, or never gets one.
      scanned_.clear();
      if (!TopFolderStillThere()) failed_ = true;
      continue;
    }
    if (key == kWakeKey) return WatchRead::kWoken;
    if (retired_.erase(key) > 0) continue;
    auto it = folders_.find(key);
    if (it == folders_.end()) continue;
    Folder& folder = *it->second;
    if (!completed) {
      // The folder's handle no longer reads: gone, or no longer ours to read.
      if (key == topKey_) {
        failed_ = true;
      } else {
        Retire(key);
      }
    } else {
      if (bytes == 0) {
        owner_.CountOverflow();  // the system's buffer overflowed: its changes are lost
      } else {
        Decode(folder, records);
      }
      // Decode may have retired this very folder (it was removed).
      auto still = folders_.find(key);
      if (still != folders_.end() && !Arm(*still->second)) {
        if (key == topKey_) failed_ = true;
        else Retire(key);
      }
      std::lock_guard<std::mutex> lock(owner_.countsMutex_);
      if (owner_.overflows_ > 0) return WatchRead::kChanges;
    }
    if (records->size() > before) return WatchRead::kChanges;
  }
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::Open(const std::string& folder, size_t maxQueuedRecords) {
  const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return nullptr;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return nullptr;
  }
  std::string local = folder;
  while (local.size() > 1 && (local.back() == '/' || local.back() == '\\')) local.pop_back();
  UniqueFd port(FromHandle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)));
  UniqueFd top = OpenFolder(local);
  if (!port || !top) {
    errno = EACCES;
    return nullptr;
  }
  std::unique_ptr<DirectoryWatch> watch(new DirectoryWatch(local, maxQueuedRecords));
  watch->native_ = std::make_unique<Native>(*watch, std::move(port));
  if (!watch->native_->Watch("", std::move(top))) {
    errno = EACCES;
    return nullptr;
  }
  watch->native_->WatchTree("", nullptr);
  watch->drainer_ = std::thread(&DirectoryWatch::Drain, watch.get());
  return watch;
}

DirectoryWatch::DirectoryWatch(std::string folder, size_t maxQueued)
    : folder_(std::move(folder)), maxQueued_(maxQueued) {}

DirectoryWatch::~DirectoryWatch() {
  if (drainer_.joinable()) {
    Wake();
    drainer_.join();
  }
  native_.reset();
}

int DirectoryWatch::nativeHandle() const { return native_->topHandle_; }

WatchRead DirectoryWatch::ReadFromSystem(std::vector<ChangeRecord>* records) { return native_->Read(records); }

void DirectoryWatch::WakeSystem() {
  if (native_) native_->Wake();
}

}  // namespace platform
