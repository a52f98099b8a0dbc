// Named mutexes on Windows: the system's own, in this logon session's
// namespace, with names scoped by the machine root as on Linux. The creator
// also publishes its process id in a small shared record beside the mutex,
// since the system tells no one who created a mutex.
#include <windows.h>

#include <utility>

#include "platform/machine_root.h"
#include "platform/name_hash.h"
#include "platform/named_mutex.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

// Object names are limited to MAX_PATH characters; longer ones are hashed.
constexpr size_t kMaxObjectName = 200;

// A backslash would start a namespace of its own: escape it (and the escape
// character), so every name stays one name and none collide.
std::wstring ObjectName(const char* kind, const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '\\') {
      key += "%5C";
    } else if (c == '%') {
      key += "%25";
    } else {
      key += c;
    }
  }
  std::wstring wide;
  const std::string scoped = "Local\\" + NameScope() + kind + "/";
  if (!windows::Utf8ToWide(scoped + key, &wide) || wide.size() > kMaxObjectName) {
    windows::Utf8ToWide(scoped + HashedName(name), &wide);
  }
  return wide;
}

UniqueFd OpenExisting(const std::string& name) {
  return UniqueFd(windows::FromHandle(OpenMutexW(SYNCHRONIZE, FALSE, ObjectName("mtx", name).c_str())));
}

// Publishes this process's id under the mutex's name; the record lives as long
// as the creator's handle.
UniqueFd PublishOwner(const std::string& name) {
  HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                     ObjectName("mtx-owner", name).c_str());
  if (record == nullptr) return UniqueFd();
  if (void* view = MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
    *static_cast<volatile DWORD*>(view) = GetCurrentProcessId();
    UnmapViewOfFile(view);
  }
  return UniqueFd(windows::FromHandle(record));
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initialOwner,
                                               bool* alreadyExisted) {
  if (alreadyExisted) *alreadyExisted = false;
  // Ownership is only recorded, as on Linux: nothing here waits on a mutex.
  HANDLE handle = CreateMutexW(nullptr, FALSE, ObjectName("mtx", name).c_str());
  if (handle == nullptr) return nullptr;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (alreadyExisted) *alreadyExisted = existed;
  std::unique_ptr<NamedMutex> mutex(
      new NamedMutex(name, UniqueFd(windows::FromHandle(handle)), !existed, initialOwner && !existed));
  if (!existed) mutex->ownerRecord_ = PublishOwner(name);
  return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
  UniqueFd opened = OpenExisting(name);
  if (!opened) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, std::move(opened), false, false));
}

bool NamedMutex::Exists(const std::string& name) { return static_cast<bool>(OpenExisting(name)); }

std::optional<int> NamedMutex::OwnerProcessId(const std::string& name) {
  // Without the mutex an old record means nothing; without the record (its
  // creator has ended, openers keep the mutex) no process holds it.
  if (!OpenExisting(name)) return std::nullopt;
  UniqueFd record(
      windows::FromHandle(OpenFileMappingW(FILE_MAP_READ, FALSE, ObjectName("mtx-owner", name).c_str())));
  if (!record) return std::nullopt;
  const void* view = MapViewOfFile(windows::ToHandle(record.get()), FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (view == nullptr) return std::nullopt;
  const DWORD pid = *static_cast<const volatile DWORD*>(view);
  UnmapViewOfFile(view);
  if (pid == 0) return std::nullopt;  // created but not yet written
  return static_cast<int>(pid);
}

}  // namespace platform
