#include "platform/named_mutex.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/abstract_socket.h"

namespace platform {
namespace {

// Datagram sockets: a connect proves the name is bound and leaves nothing
// queued at the holder, so any number of opens cost the holder nothing.
std::string SocketName(const std::string& name) { return ScopedSocketName("mtx", name); }

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initialOwner,
                                               bool* alreadyExisted) {
  if (alreadyExisted) *alreadyExisted = false;
  UniqueFd bound = BindAbstract(SocketName(name), SOCK_DGRAM);
  if (bound) {
    return std::unique_ptr<NamedMutex>(new NamedMutex(name, std::move(bound), true, initialOwner));
  }
  if (errno != EADDRINUSE) return nullptr;
  if (alreadyExisted) *alreadyExisted = true;
  // The existing mutex may vanish meanwhile; the answer stays "existed", as a
  // Windows handle would have been taken just before its creator ended.
  UniqueFd opened = ConnectAbstract(SocketName(name), SOCK_DGRAM);
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, std::move(opened), false, false));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
  UniqueFd opened = ConnectAbstract(SocketName(name), SOCK_DGRAM);
  if (!opened) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, std::move(opened), false, false));
}

bool NamedMutex::Exists(const std::string& name) {
  return static_cast<bool>(ConnectAbstract(SocketName(name), SOCK_DGRAM));
}

std::optional<int> NamedMutex::OwnerProcessId(const std::string& name) {
  // A connected datagram socket carries no peer credentials, so the holder is
  // found by the inode of the bound socket.
  const std::string scoped = SocketName(name);
  for (const BoundName& bound : ListBoundNames(scoped)) {
    if (bound.name == scoped) return ProcessHoldingSocket(bound.inode);
  }
  return std::nullopt;
}

}  // namespace platform
