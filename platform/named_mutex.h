#pragma once
// Named mutexes with the answers of CreateMutex / OpenMutex: a name is held by
// the process that created it and vanishes when that process ends, even when
// it is killed. Names are scoped by user id and machine root.
//
// On Linux, unlike Windows, only the creator keeps a mutex alive. A handle
// from Open(), or from Create() on an existing name, does not; the name goes
// away with its creator even while such handles are still open. On Windows
// every open handle keeps the name, as the system does.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

class NamedMutex {
 public:
  // Like CreateMutex. When the name is free this process takes it. When it is
  // already held, a handle that does not hold the name is still returned and
  // *alreadyExisted is set. Null only when the system refused (no socket).
  // `initialOwner` is recorded; nothing here waits on a mutex.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, bool initialOwner,
                                            bool* alreadyExisted);

  // Like OpenMutex: null when no mutex of that name exists.
  static std::unique_ptr<NamedMutex> Open(const std::string& name);

  static bool Exists(const std::string& name);

  // The process id of the process that created (holds) the mutex; nullopt
  // when no mutex of that name exists.
  static std::optional<int> OwnerProcessId(const std::string& name);

  ~NamedMutex() = default;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  const std::string& name() const { return name_; }
  // True for the handle whose lifetime is the mutex's lifetime.
  bool holdsName() const { return holdsName_; }
  bool initialOwner() const { return initialOwner_; }

 private:
  NamedMutex(std::string name, UniqueFd fd, bool holdsName, bool initialOwner)
      : name_(std::move(name)), fd_(std::move(fd)), holdsName_(holdsName), initialOwner_(initialOwner) {}

  std::string name_;
  UniqueFd fd_;
  UniqueFd ownerRecord_;  // Windows: the creator's shared record of its process id
  bool holdsName_;
  bool initialOwner_;
};

}  // namespace platform
