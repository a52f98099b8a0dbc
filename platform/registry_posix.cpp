// Here the registry is the .reg store, with or without a machine root.
#include "platform/registry.h"

#include "platform/registry_store.h"

namespace platform::registry {

// Each function forwards its arguments unchanged to the .reg store, which normalizes the path and
// applies the view's redirection.
std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name, View view) {
  return store::ReadString(hive, key, name, view);
}

std::optional<uint32_t> ReadDword(Hive hive, std::string_view key, std::string_view name, View view) {
  return store::ReadDword(hive, key, name, view);
}

bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value, View view) {
  return store::WriteString(hive, key, name, value, view);
}

bool WriteDword(Hive hive, std::string_view key, std::string_view name, uint32_t value, View view) {
  return store::WriteDword(hive, key, name, value, view);
}

bool DeleteValue(Hive hive, std::string_view key, std::string_view name, View view) {
  return store::DeleteValue(hive, key, name, view);
}

// As for reads, the view decides which key path is checked or created.
bool KeyExists(Hive hive, std::string_view key, View view) { return store::KeyExists(hive, key, view); }

std::vector<std::string> EnumSubKeys(Hive hive, std::string_view key, View view) {
  return store::EnumSubKeys(hive, key, view);
}

bool CreateKey(Hive hive, std::string_view key, View view) { return store::CreateKey(hive, key, view); }

// An answer set by SetWow64ForTests wins, even false; only after it is reset to nullopt does the
// machine root's machine.ini decide.
bool IsWow64() {
  if (auto answer = store::Wow64ForTests()) return *answer;
  return store::MachineDescriptionSaysWow64();
}

}  // namespace platform::registry
