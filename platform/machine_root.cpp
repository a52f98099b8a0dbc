#include "platform/machine_root.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/text/ascii.h"
#include "common/text/ini_lines.h"
#include "platform/file_io.h"

namespace platform {
namespace {

struct RootState {
  std::string root;
  std::string state;
  std::string scope;
};

std::mutex g_lock;
RootState* g_state = nullptr;

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

// Names are per user: Windows keeps each logon session's names apart itself.
unsigned UserScopeId() {
#ifdef _WIN32
  return 0;
#else
  return static_cast<unsigned>(getuid());
#endif
}

RootState* Load() {
  auto* s = new RootState;
  const char* r = std::getenv("LUMITRACK_SYSROOT");
  if (r && *r) {
    s->root = MachineRootOf(r, "");
    s->state = s->root;
  } else {
    s->state = HomeDir() + "/.local/share/lumitrack";
  }
  // Abstract socket names are limited to 107 bytes: hash the root.
  size_t h = std::hash<std::string>{}(s->root);
  char buf[64];
  snprintf(buf, sizeof buf, "lumitrack.%u.%016zx/", UserScopeId(), h);
  s->scope = buf;
  return s;
}

const RootState& State() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_state) g_state = Load();
  return *g_state;
}

}  // namespace

std::string MachineRootOf(const std::string& value, const std::string& baseFolder) {
  if (value.empty()) return "";
  std::error_code ec;
  std::filesystem::path path(value);
  if (path.is_relative() && !baseFolder.empty()) path = std::filesystem::path(baseFolder) / path;
  auto abs = std::filesystem::absolute(path, ec);
  auto canon = std::filesystem::weakly_canonical(abs, ec);
  std::string root = (ec ? abs : canon).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

const std::string& MachineRoot() { return State().root; }
const std::string& StateRoot() { return State().state; }
const std::string& NameScope() { return State().scope; }

std::string RegistryHiveFile(bool localMachine) {
  return StateRoot() + (localMachine ? "/registry/HKLM.reg" : "/registry/HKCU.reg");
}

std::string CommonAppDataDir() { return StateRoot() + "/ProgramData"; }

std::string DocumentsDir() {
  if (!MachineRoot().empty()) return MachineRoot() + "/Users/Public/Documents";
  if (const char* x = std::getenv("XDG_DOCUMENTS_DIR"); x && *x) return x;
  return HomeDir() + "/Documents";
}

std::string TempDir() {
  if (!MachineRoot().empty()) return MachineRoot() + "/Temp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

MachineIni ReadMachineIni(const std::string& fileName) {
  MachineIni ini;
  std::string content;
  if (MachineRoot().empty() || !ReadWholeFile(MachineRoot() + "/" + fileName, &content)) return ini;
  std::string section;
  str::ForEachIniLine(content, [&](const str::IniLine& line) {
    if (line.kind == str::IniLineKind::kSection) section = str::AsciiUpper(line.name);
    if (line.kind == str::IniLineKind::kKey && !section.empty())
      ini[section].emplace(str::AsciiUpper(line.name), std::string(line.value));  // first wins
  });
  return ini;
}

void UseMachineRoot(const std::string& folder) {
#ifdef _WIN32
  _putenv_s("LUMITRACK_SYSROOT", folder.c_str());
#else
  ::setenv("LUMITRACK_SYSROOT", folder.c_str(), 1);
#endif
  ResetMachineRootForTests();
}

void ResetMachineRootForTests() {
  std::lock_guard<std::mutex> g(g_lock);
  delete g_state;  // callers hold no references across a reset
  g_state = nullptr;
}

}  // namespace platform
