/*
 * Names and uses Linux abstract-namespace Unix sockets. NameKey and ScopedSocketName build
 * "<scope><kind>/<name>" names that fit the address, and BindAbstract and ConnectAbstract turn
 * such a name into a descriptor through FillAddress. ListBoundNames and ProcessHoldingSocket read
 * /proc to find the bound names and a process that holds one. The other helpers move whole
 * buffers, check the peer's user and set time-outs on those descriptors.
 */
#include "platform/abstract_socket.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/machine_root.h"
#include "platform/name_hash.h"

namespace platform {
namespace {

// sun_path holds 108 bytes; the leading NUL that marks the abstract namespace
// takes one.
constexpr std::size_t kMaxAbstractName = sizeof(sockaddr_un{}.sun_path) - 1;

// The memset leaves sun_path[0] as the NUL that marks an abstract name. The length counts only the
// bytes used, because abstract names carry no terminator and trailing zeros would become part of
// the name. Longer names are cut at 107 bytes.
socklen_t FillAddress(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::size_t n = name.size() < kMaxAbstractName ? name.size() : kMaxAbstractName;
  std::memcpy(addr->sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace

// The prefix counts the scope, the kind and the '/' that ScopedSocketName puts before the key.
// With a 40-byte scope and kind "mutex", the prefix is 46 bytes, so with reserve 0 a 61-byte name
// is kept and a 62-byte one is hashed.
std::string NameKey(std::string_view kind, std::string_view name, std::size_t reserve) {
  std::size_t prefix = NameScope().size() + kind.size() + 1;
  if (prefix + name.size() + reserve <= kMaxAbstractName) return std::string(name);
  return HashedName(name);
}

std::string ScopedSocketName(std::string_view kind, std::string_view name) {
  std::string scoped = NameScope();
  scoped.append(kind).push_back('/');
  return scoped + NameKey(kind, name);
}

std::vector<BoundName> ListBoundNames(std::string_view prefix) {
  std::vector<BoundName> found;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    // "Num: RefCount Protocol Flags Type St Inode" and, after one space, the
    // path; abstract names start with '@'.
    std::istringstream fields(line);
    std::string skip;
    unsigned long inode = 0;
    // The first six whitespace-separated columns are skipped and the seventh is read as the inode.
    // Lines without an inode are dropped.
    for (int i = 0; i < 6; ++i) fields >> skip;
    if (!(fields >> inode)) continue;
    auto end = fields.tellg();
    if (end < 0) continue;
    auto at = static_cast<std::size_t>(end);
    // tellg stops on the space after the inode, so the path begins one byte later. Only '@' paths
    // are abstract, and the '@' is not stored.
    if (at + 2 > line.size() || line[at + 1] != '@') continue;
    std::string_view name = std::string_view(line).substr(at + 2);
    if (name.substr(0, prefix.size()) != prefix) continue;
    // Accepted connections show their listener's name too.
    bool seen = false;
    // This linear scan drops repeats, so the work grows with the square of the number of matching
    // names.
    for (auto& b : found) seen = seen || b.name == name;
    if (!seen) found.push_back({std::string(name), inode});
  }
  return found;
}

std::optional<int> ProcessHoldingSocket(unsigned long inode) {
  // The whole target must equal the link's n bytes, so an inode that only shares a prefix does not
  // match.
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return std::nullopt;
  while (dirent* process = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(process->d_name, &end, 10);
    // Only entries made entirely of digits are processes; the check on end rejects names such as
    // "self".
    if (pid <= 0 || *end != '\0') continue;
    const std::string fdDir = std::string("/proc/") + process->d_name + "/fd";
    // Other users' tables are unreadable, and their names never ours.
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdDir.c_str()), &::closedir);
    if (!fds) continue;
    while (dirent* fd = ::readdir(fds.get())) {
      if (fd->d_name[0] == '.') continue;
      char link[64];
      ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), link, sizeof link - 1);
      if (n > 0 && target.compare(0, std::string::npos, link, static_cast<std::size_t>(n)) == 0)
        return static_cast<int>(pid);
    }
  }
  return std::nullopt;
}

UniqueFd BindAbstract(const std::string& name, int type) {
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  sockaddr_un addr;
  socklen_t len = FillAddress(name, &addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
  // SOCK_NONBLOCK is masked out, so a nonblocking stream socket still listens.
  if ((type & ~SOCK_NONBLOCK) == SOCK_STREAM && ::listen(fd.get(), 64) != 0) return {};
  return fd;
}

UniqueFd ConnectAbstract(const std::string& name, int type) {
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  sockaddr_un addr;
  socklen_t len = FillAddress(name, &addr);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  return fd;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // If the credentials cannot be read, the peer counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A result of 0 also fails,
    // so the loop cannot spin.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the peer closed. The buffer may then be partly filled.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SetIoTimeout(int fd, int milliseconds) {
  // For example, 2500 ms becomes 2 s and 500000 µs.
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace platform
