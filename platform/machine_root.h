#pragma once
// The machine a process sees: either the real one, or the folder named by
// LUMITRACK_SYSROOT, which stands for a whole machine (registry hives, special
// folders, drives) and scopes mutex and window names so roots never meet.
#include <string>

namespace platform {

// The machine-root folder (absolute, no trailing '/'), or "" when unset.
const std::string& MachineRoot();

// Where machine-wide state lives: the machine root, or ~/.local/share/lumitrack
// on a real desktop (registry hives and common application data go there).
const std::string& StateRoot();

// Prefix for names in the abstract socket namespace: user id + machine root.
const std::string& NameScope();

std::string RegistryHiveFile(bool localMachine);  // <state>/registry/HKLM.reg | HKCU.reg
std::string CommonAppDataDir();                   // <state>/ProgramData
std::string DocumentsDir();                       // <root>/Users/Public/Documents, else XDG documents
std::string TempDir();                            // <root>/Temp, else $TMPDIR or /tmp

// Re-reads the environment; for tests that switch roots inside one process.
void ResetMachineRootForTests();

}  // namespace platform
