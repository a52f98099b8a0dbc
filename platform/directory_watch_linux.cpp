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
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/directory_watch_tree.h"
#include "platform/unique_fd.h"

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

}  // namespace

struct DirectoryWatch::Native {
  Native(DirectoryWatch& owner, UniqueFd inotify, UniqueFd wake)
      : owner_(owner), inotifyFd_(std::move(inotify)), wakeFd_(std::move(wake)) {}

  WatchRead Read(std::vector<ChangeRecord>* records);
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
  }
  // Watches dir (relative, "" for the root) and its subfolders. With
  // records, entries found are appended to them as added.
  void WatchTree(const std::string& relative, std::vector<ChangeRecord>* records);
  bool Decode(const char* buffer, size_t size, std::vector<ChangeRecord>* records);
  // A folder whose permissions changed: it, or its subfolders, may be
  // watchable now; those that are become watched and their entries added.
  void ArmIfReadable(const std::string& relative, std::vector<ChangeRecord>* records);
  // Watchable, and not watched until now (it is from here on).
  bool IsNewlyWatchable(const std::string& relative);
  std::string RelativeName(int wd, const char* name) const;
  void ForgetTree(const std::string& relative);

  DirectoryWatch& owner_;
  const std::string& folder_ = owner_.folder_;
  UniqueFd inotifyFd_;
  UniqueFd wakeFd_;
  std::unordered_map<int, std::string> folders_;  // watch descriptor -> relative folder
  int rootWd_ = -1;
  bool failed_ = false;
  // A renamed-old record whose new name may still be in the queue.
  struct PendingMove {
    uint32_t cookie = 0;
    std::string name;
    bool isFolder = false;
  };
  std::vector<PendingMove> pendingMoves_;
  // Entries reported as added by a look through a new folder whose own
  // creation events may still be queued; each is reported once.
  std::unordered_set<std::string> scanned_;
};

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
  std::unique_ptr<DirectoryWatch> watch(new DirectoryWatch(local, maxQueuedRecords));
  watch->native_ = std::make_unique<Native>(*watch, std::move(fd), std::move(wake));
  Native& native = *watch->native_;
  native.rootWd_ = inotify_add_watch(native.inotifyFd_.get(), local.c_str(), kFolderMask);
  if (native.rootWd_ < 0) return nullptr;  // the destructor keeps errno
  native.folders_[native.rootWd_] = "";
  watch->AddWatchedFolders(1);
  native.WatchTree("", nullptr);
  watch->drainer_ = std::thread(&DirectoryWatch::Drain, watch.get());
  return watch;
}

DirectoryWatch::~DirectoryWatch() {
  int saved = errno;
  if (drainer_.joinable()) {
    Wake();
    drainer_.join();
  }
  native_.reset();
  errno = saved;
}

DirectoryWatch::DirectoryWatch(std::string folder, size_t maxQueued)
    : folder_(std::move(folder)), maxQueued_(maxQueued) {}

int DirectoryWatch::nativeHandle() const { return native_->inotifyFd_.get(); }

WatchRead DirectoryWatch::ReadFromSystem(std::vector<ChangeRecord>* records) { return native_->Read(records); }

void DirectoryWatch::WakeSystem() {
  if (native_) native_->Wake();
}

void DirectoryWatch::Native::WatchTree(const std::string& relative, std::vector<ChangeRecord>* records) {
  auto watch = [this](const std::string& current, const std::string& full) {
    int wd = inotify_add_watch(inotifyFd_.get(), full.c_str(), kFolderMask);
    if (wd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) owner_.CountUnwatchedFolder();
      return false;
    }
    auto [it, inserted] = folders_.emplace(wd, current);
    if (inserted) {
      owner_.AddWatchedFolders(1);
    } else {
      it->second = current;
    }
    return true;
  };
  auto list = [](const std::string& full) {
    std::vector<watch_tree::FolderEntry> entries;
    DIR* dir = opendir(full.c_str());
    if (!dir) return entries;
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool isFolder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isFolder = lstat((full + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back({e->d_name, isFolder});
    }
    closedir(dir);
    return entries;
  };
  watch_tree::WalkTree(folder_, relative, records, &scanned_, watch, list);
}

bool DirectoryWatch::Native::IsNewlyWatchable(const std::string& relative) {
  // Adding a watch to a folder already watched answers its descriptor.
  int wd = inotify_add_watch(inotifyFd_.get(), (folder_ + "/" + relative).c_str(), kFolderMask);
  return wd >= 0 && folders_.find(wd) == folders_.end();
}

void DirectoryWatch::Native::ArmIfReadable(const std::string& relative, std::vector<ChangeRecord>* records) {
  if (IsNewlyWatchable(relative)) {
    WatchTree(relative, records);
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
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) found.push_back(watch_tree::Join(relative, e->d_name));
  }
  closedir(dir);
  for (const std::string& child : found) {
    if (IsNewlyWatchable(child)) WatchTree(child, records);
  }
}

void DirectoryWatch::Native::ForgetTree(const std::string& relative) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->first != rootWd_ && watch_tree::IsAtOrUnder(it->second, relative)) {
      inotify_rm_watch(inotifyFd_.get(), it->first);  // its IN_IGNORED then finds nothing to erase
      it = folders_.erase(it);
      owner_.AddWatchedFolders(-1);
    } else {
      ++it;
    }
  }
}

std::string DirectoryWatch::Native::RelativeName(int wd, const char* name) const {
  auto it = folders_.find(wd);
  if (it == folders_.end()) return "";
  return watch_tree::Join(it->second, name);
}

bool DirectoryWatch::Native::Decode(const char* buffer, size_t size, std::vector<ChangeRecord>* records) {
  for (size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
    inotify_event ev;
    std::memcpy(&ev, buffer + offset, sizeof ev);
    const char* name = buffer + offset + sizeof(inotify_event);
    offset += sizeof(inotify_event) + ev.len;
    const bool hasName = ev.len > 0 && name[0] != '\0';

    if (ev.mask & IN_Q_OVERFLOW) {
      owner_.CountOverflow();
      continue;
    }
    if (ev.mask & IN_IGNORED) {
      if (folders_.erase(ev.wd) > 0) owner_.AddWatchedFolders(-1);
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
      if (isFolder) WatchTree(relative, records);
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
        if (isFolder) WatchTree(relative, records);
        continue;
      }
      records->push_back({ChangeAction::kRenamedOldName, from->name});
      records->push_back({ChangeAction::kRenamedNewName, relative});
      if (isFolder) {
        // The moved folders keep their watches; only their names change.
        for (auto& [wd, path] : folders_) watch_tree::Rebase(&path, from->name, relative);
      }
      pendingMoves_.erase(from);
    }
  }
  return !failed_;
}

WatchRead DirectoryWatch::Native::Read(std::vector<ChangeRecord>* records) {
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
      std::lock_guard<std::mutex> lock(owner_.countsMutex_);
      if (owner_.overflows_ > 0) return WatchRead::kChanges;
    }
    if (records->size() > before && pendingMoves_.empty()) return WatchRead::kChanges;
  }
}

}  // namespace platform
