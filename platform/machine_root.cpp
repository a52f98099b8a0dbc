/*
 * Resolves the process's machine root from LUMITRACK_SYSROOT once, on first use, and caches the
 * root, state folder and name scope in a RootState kept under g_lock. The folder getters build
 * their paths from that cache and fall back to the real system folders when no root is set.
 * UseMachineRoot and ResetMachineRootForTests drop the cache, so the next getter reloads it from
 * the environment.
 */
#include "platform/machine_root.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/text/ascii.h"
#include "common/text/ini_lines.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/system_folders.h"

namespace platform {
namespace {

struct RootState {
  std::string root;
  std::string state;
  std::string scope;
};

std::mutex g_lock;
// The first State() call creates this; references to its strings stay valid until a reset deletes
// it.
RootState* g_state = nullptr;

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
  const std::string r = EnvironmentValue(kMachineRootVariable);
  if (!r.empty()) {
    // An empty base folder makes a relative value resolve against the current folder.
    s->root = MachineRootOf(r, "");
    s->state = s->root;
  } else {
    s->state = system_folders::StateRoot();
  }
  // Abstract socket names are limited to 107 bytes: hash the root.
  size_t h = std::hash<std::string>{}(s->root);
  char buf[64];
  // With uid 1000 this gives "lumitrack.1000.", then 16 hex digits of the hash, then '/', well
  // within 64 bytes. Without a root, the hash of the empty root is used.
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
  std::filesystem::path path = FsPath(value);
  if (path.is_relative() && !baseFolder.empty()) path = FsPath(baseFolder) / path;
  auto abs = std::filesystem::absolute(path, ec);
  // ec ends up holding weakly_canonical's outcome; when that fails, the merely absolute path is
  // used.
  auto canon = std::filesystem::weakly_canonical(abs, ec);
  // Trailing slashes are dropped but "/" stays, so "/srv/root/" becomes "/srv/root".
  std::string root = PathText((ec ? abs : canon).lexically_normal());
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

const std::string& MachineRoot() { return State().root; }
const std::string& StateRoot() { return State().state; }
const std::string& NameScope() { return State().scope; }

std::string RegistryHiveFile(bool localMachine) {
  return StateRoot() + (localMachine ? "/registry/HKLM.reg" : "/registry/HKCU.reg");
}

std::string CommonAppDataDir() {
  return MachineRoot().empty() ? system_folders::CommonAppData() : MachineRoot() + "/ProgramData";
}

std::string DocumentsDir() {
  return MachineRoot().empty() ? system_folders::Documents() : MachineRoot() + "/Users/Public/Documents";
}

std::string TempDir() {
  return MachineRoot().empty() ? system_folders::Temp() : MachineRoot() + "/Temp";
}

MachineIni ReadMachineIni(const std::string& fileName) {
  MachineIni ini;
  std::string content;
  if (MachineRoot().empty() || !ReadWholeFile(MachineRoot() + "/" + fileName, &content)) return ini;
  std::string section;
  str::ForEachIniLine(content, [&](const str::IniLine& line) {
    if (line.kind == str::IniLineKind::kSection) section = str::AsciiUpper(line.name);
    // Keys before any section are skipped, and a repeated key keeps its first value: "a=1" then
    // "A=2" leaves "1" under "A".
    if (line.kind == str::IniLineKind::kKey && !section.empty())
      ini[section].emplace(str::AsciiUpper(line.name), std::string(line.value));  // first wins
  });
  return ini;
}

void UseMachineRoot(const std::string& folder) {
  // Setting it in the environment lets programs started later inherit the same root.
  SetEnvironmentValue(kMachineRootVariable, folder);
  ResetMachineRootForTests();
}

void ResetMachineRootForTests() {
  std::lock_guard<std::mutex> g(g_lock);
  delete g_state;  // callers hold no references across a reset
  g_state = nullptr;
}

}  // namespace platform
