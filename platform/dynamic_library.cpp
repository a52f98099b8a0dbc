#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/module_path.h"
#include "platform/positional_file.h"

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path, LoadError* error) {
  // dlopen searches the system path for names without '/'; keep the lookup to
  // the program's folder so a stray system library is never picked up.
  std::string file = path.find('/') == std::string::npos ? ModuleDir() + path : path;
  errno = 0;
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The loader keeps no error number of its own: "missing", or what its
    // file access left, or "not a library".
    const int left = errno;
    const char* why = ::dlerror();
    if (error) {
      struct stat st {};
      error->code = ::stat(file.c_str(), &st) != 0 && errno == ENOENT ? ENOENT : left ? left : ENOEXEC;
      error->text = why ? why : "cannot load " + file;
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, file));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const PositionalFile& file, const std::string& path,
                                                     LoadError* error) {
  const std::string opened = file.OpenedPath();
  void* handle = opened.empty() ? nullptr : ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = opened.empty() ? nullptr : ::dlerror();
    if (error) {
      error->code = opened.empty() ? EBADF : ENOEXEC;
      error->text = path + ": " + (why ? why : "cannot be loaded");
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
