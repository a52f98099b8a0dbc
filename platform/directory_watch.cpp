#include "platform/directory_watch.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr size_t kReadBufferSize = 32768;
// How long a renamed-old record waits for its new name when a read ended
// between the two halves of one rename.
constexpr int kMovePairWaitMs = 5;

// IN_ATTRIB: a folder that could not be watched may become readable.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                 IN_EXCL_UNLINK;

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder + "/" + name;
}

bool IsUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::Open(const std::string& folder, size_t maxQueuedRecords) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return nullptr;
  UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) {
    int saved = errno;
    fd.reset();
    errno = saved;
    return nullptr;
  }
  std::string local = folder;
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  std::unique_ptr<DirectoryWatch> watch(
      new DirectoryWatch(local, std::move(fd), std::move(wake), maxQueuedRecords));
  watch->rootWd_ = inotify_add_watch(watch->inotifyFd_.get(), local.c_str(), kFolderMask);
  if (watch->rootWd_ < 0) return nullptr;  // the destructor keeps errno
  watch->folders_[watch->rootWd_] = "";
  watch->watched_ = 1;
  watch->WatchTree("", false, nullptr);
  watch->drainer_ = std::thread(&DirectoryWatch::Drain, watch.get());
  return watch;
}

DirectoryWatch::DirectoryWatch(std::string folder, UniqueFd inotifyFd, UniqueFd wakeFd,
                               size_t maxQueued)
    : folder_(std::move(folder)),
      inotifyFd_(std::move(inotifyFd)),
      wakeFd_(std::move(wakeFd)),
      maxQueued_(maxQueued) {}

DirectoryWatch::~DirectoryWatch() {
  int saved = errno;
  if (drainer_.joinable()) {
    Wake();
    drainer_.join();
  }
  inotifyFd_.reset();
  wakeFd_.reset();
  errno = saved;
}

void DirectoryWatch::Wake() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    woken_ = true;
  }
  queueChanged_.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
}

void DirectoryWatch::Drain() {
  for (;;) {
    std::vector<ChangeRecord> batch;
    WatchRead result = ReadFromKernel(&batch);
    bool overflow;
    {
      std::lock_guard<std::mutex> lock(countsMutex_);
      overflow = overflows_ > 0;
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      size_t room = maxQueued_ - std::min(queue_.size(), maxQueued_);
      if (batch.size() > room) {
        batch.resize(room);
        overflow = true;
        std::lock_guard<std::mutex> counts(countsMutex_);
        ++overflows_;
      }
      for (ChangeRecord& r : batch) queue_.push_back(std::move(r));
      overflowSeen_ = overflowSeen_ || overflow;
      if (result != WatchRead::kChanges) {
        ended_ = true;
        endReason_ = result;
      }
    }
    queueChanged_.notify_all();
    if (result != WatchRead::kChanges) return;
  }
}

WatchRead DirectoryWatch::Read(std::vector<ChangeRecord>* records) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueChanged_.wait(lock, [this] { return woken_ || !queue_.empty() || overflowSeen_ || ended_; });
  if (woken_) return WatchRead::kWoken;
  if (!queue_.empty() || overflowSeen_) {
    for (ChangeRecord& r : queue_) records->push_back(std::move(r));
    queue_.clear();
    overflowSeen_ = false;
    // The last records of a watch that ended come with its end, as a read
    // straight from the kernel gives them.
    return ended_ ? endReason_ : WatchRead::kChanges;
  }
  return endReason_;
}

uint64_t DirectoryWatch::TakeOverflows() {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return std::exchange(overflows_, 0);
}

uint64_t DirectoryWatch::TakeUnwatchedFolders() {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return std::exchange(unwatched_, 0);
}

size_t DirectoryWatch::watchedFolders() const {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return watched_;
}

void DirectoryWatch::WatchTree(const std::string& relative, bool report,
                               std::vector<ChangeRecord>* records) {
  // Iterative: trees can be deeper than a thread's stack allows recursion.
  std::vector<std::string> pending{relative};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    std::string full = current.empty() ? folder_ : folder_ + "/" + current;
    if (!current.empty()) {
      int wd = inotify_add_watch(inotifyFd_.get(), full.c_str(), kFolderMask);
      if (wd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
          std::lock_guard<std::mutex> lock(countsMutex_);
          ++unwatched_;
        }
        continue;
      }
      auto [it, inserted] = folders_.emplace(wd, current);
      if (inserted) {
        std::lock_guard<std::mutex> lock(countsMutex_);
        ++watched_;
      } else {
        it->second = current;
      }
    }
    DIR* dir = opendir(full.c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = Join(current, e->d_name);
      bool isFolder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isFolder = lstat((folder_ + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (report && records) {
        records->push_back({ChangeAction::kAdded, child});
        scanned_.insert(child);
      }
      if (isFolder) pending.push_back(std::move(child));
    }
    closedir(dir);
  }
}

bool DirectoryWatch::IsNewlyWatchable(const std::string& relative) {
  // Adding a watch to a folder already watched answers its descriptor.
  int wd = inotify_add_watch(inotifyFd_.get(), (folder_ + "/" + relative).c_str(), kFolderMask);
  return wd >= 0 && folders_.find(wd) == folders_.end();
}

void DirectoryWatch::ArmIfReadable(const std::string& relative, std::vector<ChangeRecord>* records) {
  if (IsNewlyWatchable(relative)) {
    WatchTree(relative, true, records);
    return;
  }
  // A folder that was watchable but not searchable could not lend its
  // subfolders a watch: look for them again.
  std::string full = folder_ + "/" + relative;
  DIR* dir = opendir(full.c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) found.push_back(Join(relative, e->d_name));
  }
  closedir(dir);
  for (const std::string& child : found) {
    if (IsNewlyWatchable(child)) WatchTree(child, true, records);
  }
}

void DirectoryWatch::ForgetTree(const std::string& relative) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->first != rootWd_ && (it->second == relative || IsUnder(it->second, relative))) {
      inotify_rm_watch(inotifyFd_.get(), it->first);  // its IN_IGNORED then finds nothing to erase
      it = folders_.erase(it);
      std::lock_guard<std::mutex> lock(countsMutex_);
      --watched_;
    } else {
      ++it;
    }
  }
}

std::string DirectoryWatch::RelativeName(int wd, const char* name) const {
  auto it = folders_.find(wd);
  if (it == folders_.end()) return "";
  return Join(it->second, name);
}

bool DirectoryWatch::Decode(const char* buffer, size_t size, std::vector<ChangeRecord>* records) {
  for (size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
    inotify_event ev;
    std::memcpy(&ev, buffer + offset, sizeof ev);
    const char* name = buffer + offset + sizeof(inotify_event);
    offset += sizeof(inotify_event) + ev.len;
    const bool hasName = ev.len > 0 && name[0] != '\0';

    if (ev.mask & IN_Q_OVERFLOW) {
      std::lock_guard<std::mutex> lock(countsMutex_);
      ++overflows_;
      continue;
    }
    if (ev.mask & IN_IGNORED) {
      if (folders_.erase(ev.wd) > 0) {
        std::lock_guard<std::mutex> lock(countsMutex_);
        --watched_;
      }
      if (ev.wd == rootWd_) failed_ = true;
      continue;
    }
    if (ev.wd == rootWd_ && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
      failed_ = true;
      continue;
    }
    if (!hasName || folders_.find(ev.wd) == folders_.end()) continue;
    std::string relative = RelativeName(ev.wd, name);
    const bool isFolder = ev.mask & IN_ISDIR;

    if (ev.mask & IN_ATTRIB) {
      if (isFolder) ArmIfReadable(relative, records);
    } else if (ev.mask & IN_CREATE) {
      // Made while its new folder was being looked through: added already.
      if (scanned_.erase(relative) > 0) continue;
      records->push_back({ChangeAction::kAdded, relative});
      if (isFolder) WatchTree(relative, true, records);
    } else if (ev.mask & IN_DELETE) {
      scanned_.erase(relative);
      records->push_back({ChangeAction::kRemoved, relative});
    } else if (ev.mask & IN_MOVED_FROM) {
      scanned_.erase(relative);
      pendingMoves_.push_back({ev.cookie, relative, isFolder});
    } else if (ev.mask & IN_MOVED_TO) {
      auto from = pendingMoves_.begin();
      while (from != pendingMoves_.end() && from->cookie != ev.cookie) ++from;
      if (from == pendingMoves_.end()) {
        if (scanned_.erase(relative) > 0) continue;
        records->push_back({ChangeAction::kAdded, relative});
        if (isFolder) WatchTree(relative, true, records);
        continue;
      }
      records->push_back({ChangeAction::kRenamedOldName, from->name});
      records->push_back({ChangeAction::kRenamedNewName, relative});
      if (isFolder) {
        // The moved folders keep their watches; only their names change.
        for (auto& [wd, path] : folders_) {
          if (path == from->name) {
            path = relative;
          } else if (IsUnder(path, from->name)) {
            path = relative + path.substr(from->name.size());
          }
        }
      }
      pendingMoves_.erase(from);
    }
  }
  return !failed_;
}

WatchRead DirectoryWatch::ReadFromKernel(std::vector<ChangeRecord>* records) {
  alignas(inotify_event) char buffer[kReadBufferSize];
  const size_t before = records->size();
  for (;;) {
    if (failed_) return WatchRead::kFailed;
    // A pending renamed-old record only waits a moment for its other half.
    int timeout = pendingMoves_.empty() ? -1 : kMovePairWaitMs;
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {inotifyFd_.get(), POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WatchRead::kFailed;
    }
    if (fds[0].revents) return WatchRead::kWoken;
    if (ready == 0) {
      // Moved out of the tree: gone from here.
      for (const PendingMove& move : pendingMoves_) {
        records->push_back({ChangeAction::kRemoved, move.name});
        if (move.isFolder) ForgetTree(move.name);
      }
      pendingMoves_.clear();
    } else if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      return WatchRead::kFailed;
    } else {
      ssize_t n = read(inotifyFd_.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return WatchRead::kFailed;
      }
      if (!Decode(buffer, static_cast<size_t>(n), records)) return WatchRead::kFailed;
      // The events of entries made during a look through a new folder were
      // queued before the look ended: once the queue is empty, none is left.
      pollfd pending = {inotifyFd_.get(), POLLIN, 0};
      if (!scanned_.empty() && poll(&pending, 1, 0) == 0) scanned_.clear();
      std::lock_guard<std::mutex> lock(countsMutex_);
      if (overflows_ > 0) return WatchRead::kChanges;
    }
    if (records->size() > before && pendingMoves_.empty()) return WatchRead::kChanges;
  }
}

}  // namespace platform
