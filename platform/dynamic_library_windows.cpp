#include <windows.h>

#include <cerrno>

#include "platform/dynamic_library.h"
#include "platform/module_path.h"
#include "platform/positional_file.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

bool IsMissing(DWORD error) {
  return error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path, LoadError* error) {
  // The system would search its own folders for a bare name (and a
  // dependency's folders for a relative one); keep the lookup to ours.
  std::string file = path.find_first_of("\\/") == std::string::npos ? ModuleDir() + path : path;
  // A library that fails to load must not put up the system's error box.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE handle = LoadLibraryExW(windows::WidePath(file).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD failure = handle ? 0 : GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!handle) {
    if (error) {
      const DWORD attributes = GetFileAttributesW(windows::WidePath(file).c_str());
      // A library that is there but does not load is no library for this machine (or
      // one of its own dependencies is missing, which the loader's text tells).
      error->code = attributes == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError()) ? ENOENT : ENOEXEC;
      error->text = file + ": " + windows::ErrorText(failure);
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, file));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const PositionalFile& file, const std::string& path,
                                                     LoadError* error) {
  const std::string opened = file.OpenedPath();
  HMODULE handle = nullptr;
  DWORD failure = ERROR_INVALID_HANDLE;
  if (!opened.empty()) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    handle = LoadLibraryExW(windows::WidePath(opened).c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    failure = handle ? 0 : GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
  }
  if (!handle) {
    if (error) {
      error->code = opened.empty() ? EBADF : ENOEXEC;
      error->text = path + ": " + windows::ErrorText(failure);
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
