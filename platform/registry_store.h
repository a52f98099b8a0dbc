#pragma once
// The registry kept in .reg text files (the format and rules registry.h
// describes), below the machine root or the state folder. The system back
// ends answer from it: always on Linux, on Windows when a machine root is
// given, so tests never touch the real registry.
#include "platform/registry.h"
#include "platform/registry_text.h"

namespace platform::registry::store {

std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name, View view);
std::optional<uint32_t> ReadDword(Hive hive, std::string_view key, std::string_view name, View view);
bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value, View view);
bool WriteDword(Hive hive, std::string_view key, std::string_view name, uint32_t value, View view);
bool DeleteValue(Hive hive, std::string_view key, std::string_view name, View view);
bool KeyExists(Hive hive, std::string_view key, View view);
std::vector<std::string> EnumSubKeys(Hive hive, std::string_view key, View view);
bool CreateKey(Hive hive, std::string_view key, View view);

using text::NormalizeKeyPath;

// [System] Wow64=1 in the machine root's machine.ini.
bool MachineDescriptionSaysWow64();

// What SetWow64ForTests set, if anything.
std::optional<bool> Wow64ForTests();

}  // namespace platform::registry::store
