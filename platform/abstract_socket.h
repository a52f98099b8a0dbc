#pragma once
// Unix sockets in the abstract namespace, scoped by user id and machine root:
// the common ground of named mutexes and cross-process windows. A name lives
// exactly as long as the socket bound to it, so the kernel frees it when the
// owning process ends, however it ends.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// "<scope><kind>/<name>". Names that would not fit the 107 bytes of an
// abstract address are replaced by "#" and a 64-bit hash of the name.
std::string ScopedSocketName(std::string_view kind, std::string_view name);

// The part of a scoped name that stands for `name` ("<name>", or "#" and its
// hash), such that `reserve` more bytes still fit after it.
std::string NameKey(std::string_view kind, std::string_view name, std::size_t reserve = 0);

// The abstract names bound now that start with `prefix` (each once), with the
// inode of the bound socket; read from /proc/net/unix.
struct BoundName {
  std::string name;
  unsigned long inode;
};
std::vector<BoundName> ListBoundNames(std::string_view prefix);

// A process of ours that has the socket with that inode open, by its
// descriptor table under /proc; nullopt when none has.
std::optional<int> ProcessHoldingSocket(unsigned long inode);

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
