#pragma once
// Libraries loaded at run time by file path. The file keeps whatever name the
// caller gives it (".dll" included); a bare file name is looked up in the
// program's own folder only, never on the system's library path.
#include <memory>
#include <string>
#include <utility>

namespace platform {

class PositionalFile;

// Why a library did not load: a system error number for log lines (ENOENT
// when the file is missing, ENOEXEC when it is no library for this machine)
// and the loader's own explanation.
struct LoadError {
  int code = 0;
  std::string text;
};

class DynamicLibrary {
 public:
  // Null when the file cannot be loaded; `error` (if given) then says why.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& path,
                                              LoadError* error = nullptr);
  // Loads the library from its file, opened (ReadOnlyPinned) and checked by
  // the caller, so a file put at `path` after the check is not what is
  // loaded. On Windows its own dependencies are looked for beside the program
  // and in the system's folder, never beside the file, whose folder others
  // may write. `path` is what it is known by.
  static std::unique_ptr<DynamicLibrary> Load(const PositionalFile& file, const std::string& path,
                                              LoadError* error = nullptr);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  template <class Fn>
  Fn* Function(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }

  const std::string& path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

}  // namespace platform
