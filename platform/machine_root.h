#pragma once
// The machine a process sees: either the real one, or the folder named by
// LUMITRACK_SYSROOT, which stands for a whole machine (registry hives, special
// folders, drives) and scopes mutex and window names so roots never meet.
#include <map>
#include <string>

namespace platform {

// The environment variable that names a process's machine root.
inline constexpr char kMachineRootVariable[] = "LUMITRACK_SYSROOT";

// The machine-root folder (absolute, no trailing '/'), or "" when unset.
const std::string& MachineRoot();

// The root a LUMITRACK_SYSROOT value names, spelt as MachineRoot() spells it;
// a relative value is taken from `baseFolder` ("" = our current folder).
// "" for an empty value.
std::string MachineRootOf(const std::string& value, const std::string& baseFolder);

// Where machine-wide state lives: the machine root, or ~/.local/share/lumitrack
// on a real desktop (registry hives and common application data go there).
const std::string& StateRoot();

// Prefix for names in the abstract socket namespace: user id + machine root.
const std::string& NameScope();

std::string RegistryHiveFile(bool localMachine);  // <state>/registry/HKLM.reg | HKCU.reg
std::string CommonAppDataDir();                   // <state>/ProgramData
std::string DocumentsDir();                       // <root>/Users/Public/Documents, else XDG documents
std::string TempDir();                            // <root>/Temp, else $TMPDIR or /tmp

// The root's own description files (machine.ini, drives.ini) are small INI
// files read with the line rules of the INI engine (common/text). Section and
// key names come back upper-cased, values trimmed.
using MachineIni = std::map<std::string, std::map<std::string, std::string>>;
MachineIni ReadMachineIni(const std::string& fileName);  // <root>/<fileName>; empty without a root

// Makes `folder` the machine root of this process and of the programs it
// starts (tools that take the root as an argument).
void UseMachineRoot(const std::string& folder);

// Re-reads the environment; for tests that switch roots inside one process.
void ResetMachineRootForTests();

}  // namespace platform
