#pragma once
// The registry. On Windows without a machine root it is the system's own
// (the views are KEY_WOW64_32KEY / KEY_WOW64_64KEY); everywhere else it is
// kept in text files: one file per hive in the format regedit exports
// ("Windows Registry Editor Version 5.00"), at RegistryHiveFile(). The rules
// on names, defaults and views below hold for both.
// Files written as UTF-16LE with a byte-order mark (as regedit writes them)
// and UTF-8 files are both read; the store always writes UTF-8.
//
// Key paths are backslash-separated and relative to the hive ("SOFTWARE\X");
// leading, trailing and doubled backslashes are ignored. Key paths and value
// names compare case-insensitively (ASCII letters) and keep the spelling they
// were first written with. The value name "" is the key's default value.
//
// Paths stored in values are text: the store keeps what was written, Windows
// form ("C:\Program Files\X\") included. Whoever uses such a value as a file
// path converts it with ToLocalPath() (drives.h), which maps the drive letter
// through the drive map and leaves a local path as it is. Values that the
// platform answers itself (the documents folder) are local paths.
//
// Every write reads, changes and replaces the whole file under a lock on the
// registry folder, so concurrent writers from several processes lose no
// update and readers never see a half-written file. A hive file with lines
// that cannot be understood is still read (those lines are skipped and
// reported to the debug trace), but is never rewritten: writes to it fail
// rather than drop what the file holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { LocalMachine, CurrentUser };

// As KEY_WOW64_32KEY / KEY_WOW64_64KEY. On a 64-bit machine the 32-bit view of
// HKLM "SOFTWARE\X" is "SOFTWARE\Wow6432Node\X"; Native is the 32-bit view in
// a process under WOW64 and the 64-bit view otherwise. A path that names
// "Wow6432Node" itself is taken literally in every view.
enum class View { Native, Wow64_32, Wow64_64 };

// String values (also expandable ones, unexpanded; of a multi-string, its
// first string). nullopt when the key or value is missing or not a string.
std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name,
                                      View view = View::Native);
std::optional<uint32_t> ReadDword(Hive hive, std::string_view key, std::string_view name,
                                  View view = View::Native);

// Set a value of an existing key (false when the key does not exist, as
// setting a value needs the key opened first); the value may be new.
bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value,
                 View view = View::Native);
bool WriteDword(Hive hive, std::string_view key, std::string_view name, uint32_t value,
                View view = View::Native);

// False when the value (or its key) does not exist.
bool DeleteValue(Hive hive, std::string_view key, std::string_view name, View view = View::Native);

bool KeyExists(Hive hive, std::string_view key, View view = View::Native);

// Names of the direct sub-keys, in the order the system enumerates them
// (case-insensitive name order); empty when the key does not exist.
std::vector<std::string> EnumSubKeys(Hive hive, std::string_view key, View view = View::Native);

// Creates the key with every missing level; true when it exists afterwards.
bool CreateKey(Hive hive, std::string_view key, View view = View::Native);

// Whether this process runs as a 32-bit program on 64-bit Windows: the
// machine root's machine.ini says so with [System] Wow64=1, the system
// without a root on Windows; false otherwise.
bool IsWow64();
void SetWow64ForTests(std::optional<bool> answer);

}  // namespace platform::registry
