#pragma once
// Unix sockets in the abstract namespace, scoped by user id and machine root:
// the common ground of named mutexes and cross-process windows. A name lives
// exactly as long as the socket bound to it, so the kernel frees it when the
// owning process ends, however it ends.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// "<scope><kind>/<name>". Names that would not fit the 107 bytes of an
// abstract address are replaced by "#" and a 64-bit hash of the name.
std::string ScopedSocketName(std::string_view kind, std::string_view name);

// Binds a new socket of `type` (SOCK_STREAM or SOCK_DGRAM, optionally with
// SOCK_NONBLOCK) to the abstract
// `name`; stream sockets also listen. Invalid on failure, with errno kept
// (EADDRINUSE: the name is taken). Close-on-exec, so children never keep a
// name alive.
UniqueFd BindAbstract(const std::string& name, int type);

// Connects a new socket of `type` to the abstract `name`; invalid on failure
// (ECONNREFUSED: nobody holds the name).
UniqueFd ConnectAbstract(const std::string& name, int type);

// True when the process at the other end of a connected stream socket runs
// under our user id.
bool PeerIsSameUser(int fd);

// Blocking whole-buffer transfers; false on error, time-out or end of stream.
bool WriteAll(int fd, const void* data, std::size_t size);
bool ReadAll(int fd, void* data, std::size_t size);

// Receive/send time-out for blocking transfers on `fd`; 0 = wait forever.
void SetIoTimeout(int fd, int milliseconds);

}  // namespace platform
