#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/module_path.h"
#include "platform/positional_file.h"
#include "platform/unique_fd.h"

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
  // The loader knows a library by the name it was opened by, and a
  // descriptor's name leads to another file once its number is reused: a name
  // that a library loaded earlier still holds is passed over for the name of
  // a new descriptor of this file (kept open until the load, so each is new).
  constexpr int kNamesTried = 64;
  const std::string opened = file.OpenedPath();
  std::vector<UniqueFd> descriptors;
  std::string name = opened;
  for (int tries = 0; !name.empty() && tries < kNamesTried; ++tries) {
    void* taken = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!taken) break;
    ::dlclose(taken);
    descriptors.emplace_back(::open(opened.c_str(), O_RDONLY | O_CLOEXEC));
    name = descriptors.back() ? "/proc/" + std::to_string(::getpid()) + "/fd/" +
                                    std::to_string(descriptors.back().get())
                              : "";
  }
  void* handle = name.empty() ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = name.empty() ? nullptr : ::dlerror();
    if (error) {
      error->code = name.empty() ? EBADF : ENOEXEC;
      error->text = path + ": " + (why ? why : "cannot be loaded");
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
