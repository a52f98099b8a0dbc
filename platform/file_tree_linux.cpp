#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// Beyond a few files one flush of their whole file system costs far less than
// a flush of each: the file system's journal then commits once, not per file.
constexpr size_t kFlushEachUpTo = 16;
// Where the file system hands a removed file's blocks back to the disk at once
// (mounted with "discard"), each removal waits for the disk; several waiting
// together finish many times sooner than one after another.
constexpr size_t kRemovers = 4;
constexpr size_t kFilesPerRemover = 64;  // fewer files are not worth a thread

// The folder of `path` with its closing '/'.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool OpenSource(const std::string& from, UniqueFd* in, struct stat* st) {
  in->reset(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  return *in && ::fstat(in->get(), st) == 0 && S_ISREG(st->st_mode);
}

// A running program's file refuses writers (ETXTBSY): in use, as Windows
// has it. A file that refuses for another reason (read-only) is not. The file
// stays open for writing in *writer, which keeps it from being started meanwhile.
bool InUse(const std::string& path, UniqueFd* writer) {
  writer->reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return !*writer && errno == ETXTBSY;
}

// The bytes of `in` (described by `st`) into `out`, then its permission bits and times.
bool CopyContents(const UniqueFd& in, const struct stat& st, const UniqueFd& out) {
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      n = ::sendfile(out.get(), in.get(), nullptr, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the source shrank under us
    left -= n;
  }
  ::fchmod(out.get(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  return true;
}

// Removes the files (links as themselves), several at a time.
void RemoveFiles(const std::vector<std::string>& files) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) ::unlink(files[i].c_str());
  };
  std::vector<std::jthread> helpers;
  for (size_t i = 1; i < std::min(kRemovers, files.size() / kFilesPerRemover); ++i) helpers.emplace_back(work);
  work();
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (!dir) return false;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = lstat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({std::move(name), isFolder});
  }
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool CreateFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  UniqueFd in;
  struct stat st {};
  if (!OpenSource(from, &in, &st)) return false;
  // O_TRUNC on a running program's file fails with ETXTBSY: the file is in use.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return false;
  return CopyContents(in, st, out) && out.close();
}

bool ReplaceFileWithCopy(const std::string& from, const std::string& to, const std::string& temporaryName) {
  UniqueFd in;
  struct stat st {};
  if (!OpenSource(from, &in, &st)) return false;
  const std::string temporary = FolderOf(to) + temporaryName;
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return false;
  bool ok = CopyContents(in, st, out) && out.close();
  // Held open for writing, the old file cannot be started until replaced.
  UniqueFd writer;
  ok = ok && !InUse(to, &writer) && ::rename(temporary.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool LinkFile(const std::string& existing, const std::string& link) {
  UniqueFd writer;
  return !InUse(existing, &writer) && ::link(existing.c_str(), link.c_str()) == 0;
}

bool FlushFiles(const std::vector<std::string>& paths, std::string* failed) {
  auto fail = [&](const std::string& path) {
    if (failed) *failed = path;
    return false;
  };
  auto openToFlush = [](const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  };
  if (paths.size() <= kFlushEachUpTo) {
    std::set<std::string> folders;
    for (const std::string& path : paths) {
      UniqueFd fd = openToFlush(path);
      if (!fd || ::fsync(fd.get()) != 0) return fail(path);
      folders.insert(FolderOf(path));
    }
    for (const std::string& folder : folders) {
      UniqueFd fd = openToFlush(folder);
      if (!fd || ::fsync(fd.get()) != 0) return fail(folder);
    }
    return true;
  }
  std::map<dev_t, const std::string*> volumes;  // the first path on each
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(path);
    volumes.emplace(st.st_dev, &path);
  }
  for (const auto& [volume, path] : volumes) {
    UniqueFd fd = openToFlush(*path);
    if (!fd || ::syncfs(fd.get()) != 0) return fail(*path);
  }
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool DeleteFolderTree(const std::string& folder) {
  namespace fs = std::filesystem;
  // "dir/" would resolve a link named dir to its target.
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path path(trimmed);
  std::error_code ec;
  if (!path.is_absolute() || !fs::is_directory(fs::symlink_status(path, ec))) return false;
  // The files first, several at a time; then the folders with what is left.
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::directory && !typeError)
      files.push_back(it->path().string());
  }
  RemoveFiles(files);
  ec.clear();
  fs::remove_all(path, ec);
  return !ec && !fs::exists(fs::symlink_status(path, ec));
}

}  // namespace platform
