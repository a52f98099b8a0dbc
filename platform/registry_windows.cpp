// The system's registry, or the .reg store when a machine root is given (so
// tests and the demo never touch the real one).
#include <windows.h>

#include <iterator>
#include <memory>
#include <type_traits>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/windows_text.h"

namespace platform::registry {
namespace {

bool UseStore() { return !MachineRoot().empty(); }

HKEY RootKey(Hive hive) { return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

REGSAM ViewFlag(View view) {
  switch (view) {
    case View::Wow64_32: return KEY_WOW64_32KEY;
    case View::Wow64_64: return KEY_WOW64_64KEY;
    case View::Native: break;
  }
  return 0;
}

// Owns one opened key.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenedKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Null when the key is missing, cannot be opened with `access`, or its path
// is no valid UTF-8. An empty path opens the hive's root itself.
OpenedKey OpenKey(Hive hive, std::string_view key, View view, REGSAM access) {
  std::wstring path;
  if (!windows::Utf8ToWide(store::NormalizeKeyPath(key), &path)) return nullptr;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(RootKey(hive), path.c_str(), 0, access | ViewFlag(view), &opened) != ERROR_SUCCESS)
    return nullptr;
  return OpenedKey(opened);
}

// A value name as the system takes it; false when it is no valid UTF-8.
bool WideName(std::string_view name, std::wstring* wide) { return windows::Utf8ToWide(name, wide); }

// The value's type and raw bytes; false when it is missing.
bool QueryValue(Hive hive, std::string_view key, std::string_view name, View view, DWORD* type, std::string* data) {
  if (store::NormalizeKeyPath(key).empty()) return false;  // as the store: the root holds no values here
  OpenedKey k = OpenKey(hive, key, view, KEY_QUERY_VALUE);
  std::wstring wideName;
  if (!k || !WideName(name, &wideName)) return false;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(k.get(), wideName.c_str(), nullptr, type, nullptr, &size);
  // The value may grow between the two calls: ask again with its new size.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    data->resize(size);
    DWORD got = size;
    rc = RegQueryValueExW(k.get(), wideName.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data->data()), &got);
    if (rc == ERROR_SUCCESS) {
      data->resize(got);
      return true;
    }
    size = got;
  }
  return false;
}

bool SetValue(Hive hive, std::string_view key, std::string_view name, View view, DWORD type, const void* data,
              size_t size) {
  if (store::NormalizeKeyPath(key).empty()) return false;
  OpenedKey k = OpenKey(hive, key, view, KEY_SET_VALUE);
  std::wstring wideName;
  if (!k || !WideName(name, &wideName) || size > MAXDWORD) return false;
  return RegSetValueExW(k.get(), wideName.c_str(), 0, type, static_cast<const BYTE*>(data),
                        static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

}  // namespace

std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name, View view) {
  if (UseStore()) return store::ReadString(hive, key, name, view);
  DWORD type = 0;
  std::string data;
  if (!QueryValue(hive, key, name, view, &type, &data)) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  // The stored text need not end in a NUL; it ends at the first one.
  std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  return windows::WideToUtf8(text.substr(0, text.find(L'\0')));
}

std::optional<uint32_t> ReadDword(Hive hive, std::string_view key, std::string_view name, View view) {
  if (UseStore()) return store::ReadDword(hive, key, name, view);
  DWORD type = 0;
  std::string data;
  if (!QueryValue(hive, key, name, view, &type, &data) || type != REG_DWORD || data.size() != sizeof(uint32_t))
    return std::nullopt;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value, View view) {
  if (UseStore()) return store::WriteString(hive, key, name, value, view);
  std::wstring wide;
  if (!windows::Utf8ToWide(value, &wide)) return false;
  return SetValue(hive, key, name, view, REG_SZ, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

bool WriteDword(Hive hive, std::string_view key, std::string_view name, uint32_t value, View view) {
  if (UseStore()) return store::WriteDword(hive, key, name, value, view);
  const DWORD data = value;
  return SetValue(hive, key, name, view, REG_DWORD, &data, sizeof data);
}

bool DeleteValue(Hive hive, std::string_view key, std::string_view name, View view) {
  if (UseStore()) return store::DeleteValue(hive, key, name, view);
  if (store::NormalizeKeyPath(key).empty()) return false;
  OpenedKey k = OpenKey(hive, key, view, KEY_SET_VALUE);
  std::wstring wideName;
  return k && WideName(name, &wideName) && RegDeleteValueW(k.get(), wideName.c_str()) == ERROR_SUCCESS;
}

bool KeyExists(Hive hive, std::string_view key, View view) {
  if (UseStore()) return store::KeyExists(hive, key, view);
  return OpenKey(hive, key, view, KEY_QUERY_VALUE) != nullptr;
}

std::vector<std::string> EnumSubKeys(Hive hive, std::string_view key, View view) {
  if (UseStore()) return store::EnumSubKeys(hive, key, view);
  std::vector<std::string> names;
  OpenedKey k = OpenKey(hive, key, view, KEY_ENUMERATE_SUB_KEYS);
  if (!k) return names;
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(std::size(name));
    LONG rc = RegEnumKeyExW(k.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;  // not a key name the system allows; skip it
    if (rc != ERROR_SUCCESS) break;
    names.push_back(windows::WideToUtf8(std::wstring_view(name, length)));
  }
  return names;
}

bool CreateKey(Hive hive, std::string_view key, View view) {
  if (UseStore()) return store::CreateKey(hive, key, view);
  std::wstring path;
  if (!windows::Utf8ToWide(store::NormalizeKeyPath(key), &path)) return false;
  if (path.empty()) return true;
  HKEY created = nullptr;
  if (RegCreateKeyExW(RootKey(hive), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | ViewFlag(view), nullptr, &created, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(created);
  return true;
}

bool IsWow64() {
  if (auto answer = store::Wow64ForTests()) return *answer;
  if (UseStore()) return store::MachineDescriptionSaysWow64();
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace platform::registry
