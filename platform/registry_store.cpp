/*
 * Backs the registry API with one .reg text file per hive. Every read parses the whole hive file
 * again. Each write that reaches the file goes through Modify, which locks the registry folder,
 * parses the current file, applies one change to the parsed HiveData and replaces the file
 * atomically with its serialized form. Key paths pass through Resolve first, which normalizes them
 * and, for HKLM in a 32-bit view, moves SOFTWARE paths under Wow6432Node. Reads also see the
 * documents folder that AddPlatformValues adds in memory; writes never load it, so that answer
 * never reaches a file.
 */
#include "platform/registry_store.h"

#include <functional>
#include <map>
#include <mutex>

#include "common/text/ascii.h"
#include "platform/debug_trace.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/machine_root.h"
#include "platform/registry_text.h"

namespace platform::registry::store {
namespace {

using text::Form;
using text::HiveData;
using text::Key;
using text::Value;

// Compared with the ASCII-lowered first path segment; only this top-level branch of HKLM is
// redirected.
constexpr std::string_view kRedirectedBranch = "software";
constexpr std::string_view kWow64Node = "Wow6432Node";

std::string HiveFile(Hive hive) { return RegistryHiveFile(hive == Hive::LocalMachine); }

// Called on every load, so each unreadable line is traced again on every read of that hive.
void Report(Hive hive, const HiveData& hd) {
  for (const std::string& e : hd.errors)
    OutputDebugString("registry: " + HiveFile(hive) + " " + e);
}

// The documents folder is the user's shell folder "Personal": Windows keeps
// it, so a hive that lacks it still answers it.
void AddPlatformValues(Hive hive, HiveData& hd) {
  // Only the current user's hive has these keys. Create adds them to this in-memory copy when
  // missing, and an existing "Personal" is left alone, so a value in the hive wins.
  if (hive != Hive::CurrentUser) return;
  static const char* const kShellFolderKeys[] = {
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
  };
  for (const char* path : kShellFolderKeys) {
    Key& key = hd.Create(path);
    if (!text::FindValue(key, "Personal")) {
      key.values.push_back(Value{"Personal", text::kString, Form::Quoted, 0, DocumentsDir()});
    }
  }
}

// A missing or unreadable file leaves hd empty, so reads answer nullopt (HKCU still gets the
// platform values) instead of failing.
HiveData LoadForReading(Hive hive) {
  std::string bytes;
  HiveData hd;
  if (ReadWholeFile(HiveFile(hive), &bytes)) hd = text::Parse(bytes, hive);
  Report(hive, hd);
  AddPlatformValues(hive, hd);
  return hd;
}

// Read-modify-write of one hive file under the registry folder's lock.
bool Modify(Hive hive, const std::function<bool(HiveData&)>& change) {
  // The hive's folder is created first, so the first write under a new machine root has somewhere
  // to lock and write.
  std::string file = HiveFile(hive);
  CreateFolders(file.substr(0, file.find_last_of('/')));
  FolderLock lock(file);
  // Without the lock nothing is read or written, so another process's update cannot be lost.
  if (!lock.locked()) return false;
  HiveData hd;
  // A missing file starts as an empty hive: the first successful change creates it, and a refused
  // change leaves no file behind.
  if (FileExists(file)) {
    std::string bytes;
    if (!ReadWholeFile(file, &bytes)) return false;
    hd = text::Parse(bytes, hive);
    // Serializing would keep only the lines that were understood and lose the rest, so the file is
    // left as it is and the write fails.
    if (!hd.errors.empty()) {
      Report(hive, hd);
      OutputDebugString("registry: " + file + " left unchanged: it has lines this store cannot keep");
      return false;
    }
  }
  // A change returns false (for example, a missing key) to abort, and then nothing is written.
  if (!change(hd)) return false;
  return WriteFileAtomically(file, text::Serialize(hd, hive));
}

// A 32-bit view differs from the 64-bit one when the machine is 64-bit: either this process runs
// under WOW64 or it is itself a 64-bit build.
bool Machine64Bit() { return IsWow64() || sizeof(void*) == 8; }

// The key path the view sees: HKLM\SOFTWARE in the 32-bit view of a 64-bit
// machine lives under SOFTWARE\Wow6432Node.
std::string Resolve(Hive hive, std::string_view key, View view) {
  std::string path = text::NormalizeKeyPath(key);
  if (hive != Hive::LocalMachine) return path;
  // Wow64_32 redirects on any 64-bit machine, Native only in a WOW64 process, and Wow64_64 never.
  bool redirect = view == View::Wow64_32 ? Machine64Bit() : view == View::Native && IsWow64();
  if (!redirect) return path;
  size_t sep = path.find('\\');
  std::string first = path.substr(0, sep);
  if (str::AsciiLower(first) != kRedirectedBranch) return path;
  std::string rest = sep == std::string::npos ? "" : path.substr(sep + 1);
  std::string second = rest.substr(0, rest.find('\\'));
  if (str::AsciiLower(second) == str::AsciiLower(kWow64Node)) return path;  // named explicitly
  // For example, "software\Microsoft\X" becomes "software\Wow6432Node\Microsoft\X", keeping the
  // first segment's spelling; "SOFTWARE" alone becomes "SOFTWARE\Wow6432Node".
  return first + "\\" + std::string(kWow64Node) + (rest.empty() ? "" : "\\" + rest);
}

}  // namespace

std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name, View view) {
  std::string path = Resolve(hive, key, view);
  // An empty path, the hive root after normalization, is given no values here.
  if (path.empty()) return std::nullopt;
  HiveData hd = LoadForReading(hive);
  Key* k = hd.Find(path);
  Value* v = k ? text::FindValue(*k, name) : nullptr;
  if (!v || (v->type != text::kString && v->type != text::kExpandString && v->type != text::kMultiString))
    return std::nullopt;
  // Quoted values already hold UTF-8 text; the other forms hold UTF-16LE bytes and are converted.
  if (v->form == Form::Quoted) return v->data;
  return text::Utf16LeToUtf8(v->data);
}

std::optional<uint32_t> ReadDword(Hive hive, std::string_view key, std::string_view name, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return std::nullopt;
  HiveData hd = LoadForReading(hive);
  Key* k = hd.Find(path);
  Value* v = k ? text::FindValue(*k, name) : nullptr;
  if (!v || v->type != text::kDword) return std::nullopt;
  if (v->form == Form::Dword) return v->dword;
  // Hex data counts as a DWORD only at exactly four bytes, read little-endian: bytes 01 02 03 04
  // give 0x04030201.
  if (v->data.size() != 4) return std::nullopt;
  uint32_t d = 0;
  for (int i = 3; i >= 0; --i) d = (d << 8) | static_cast<unsigned char>(v->data[i]);
  return d;
}

bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return false;
  Value v{std::string(name), text::kString, Form::Quoted, 0, std::string(value)};
  // The quoted form cannot hold line breaks or NULs; such text is kept as
  // the value's UTF-16 bytes instead.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    // The text's UTF-16LE bytes plus two zero bytes as a terminator: "a\n" is stored as 61 00 0A
    // 00 00 00.
    v.form = Form::Hex;
    v.data = text::Utf8ToUtf16Le(value) + std::string(2, '\0');
  }
  // SetValue replaces any value of the same name whatever its type, so a DWORD written over a
  // string turns the value into a DWORD.
  return Modify(hive, [&](HiveData& hd) {
    Key* k = hd.Find(path);
    if (!k) return false;
    text::SetValue(*k, std::move(v));
    return true;
  });
}

bool WriteDword(Hive hive, std::string_view key, std::string_view name, uint32_t value, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return false;
  return Modify(hive, [&](HiveData& hd) {
    Key* k = hd.Find(path);
    if (!k) return false;
    // In the Dword form the number lives in the dword field and data stays empty.
    text::SetValue(*k, Value{std::string(name), text::kDword, Form::Dword, value, ""});
    return true;
  });
}

bool DeleteValue(Hive hive, std::string_view key, std::string_view name, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return false;
  return Modify(hive, [&](HiveData& hd) {
    Key* k = hd.Find(path);
    // A missing value aborts the change, so the call answers false and the file is not rewritten.
    if (!k || !text::FindValue(*k, name)) return false;
    text::EraseValue(*k, name);
    return true;
  });
}

bool KeyExists(Hive hive, std::string_view key, View view) {
  // Reads through LoadForReading, so the platform's shell-folder keys exist in HKCU even when no
  // file holds them.
  HiveData hd = LoadForReading(hive);
  return hd.Exists(Resolve(hive, key, view));
}

std::vector<std::string> EnumSubKeys(Hive hive, std::string_view key, View view) {
  std::string path = Resolve(hive, key, view);
  HiveData hd = LoadForReading(hive);
  // The map is keyed by the lowered name: it drops repeats, orders children case-insensitively and
  // keeps the first spelling seen. Under "A", the keys "A\B\C" and "a\b" both give the single
  // child "B", while "A" itself fails the prefix test because of the trailing backslash.
  std::map<std::string, std::string> names;  // folded -> first spelling
  std::string prefix = path.empty() ? "" : str::AsciiLower(path) + "\\";
  for (const Key& k : hd.keys) {
    if (!str::AsciiLower(k.path).starts_with(prefix)) continue;
    std::string child = k.path.substr(prefix.size());
    child = child.substr(0, child.find('\\'));
    names.emplace(str::AsciiLower(child), child);
  }
  std::vector<std::string> out;
  for (auto& [folded, name] : names) out.push_back(name);
  return out;
}

bool CreateKey(Hive hive, std::string_view key, View view) {
  std::string path = Resolve(hive, key, view);
  // An empty path names the hive root, which always exists, so no write is made.
  if (path.empty()) return true;
  return Modify(hive, [&](HiveData& hd) {
    // Create adds every missing level, so "X\Y\Z" on an empty hive also makes "X" and "X\Y".
    if (!hd.Find(path)) hd.Create(path);
    return true;
  });
}

namespace {

// Guards the test override, which tests set while other threads may be reading the registry.
std::mutex g_wow64Lock;
std::optional<bool> g_wow64ForTests;

}  // namespace

// Only "1" or "true" (in any ASCII case) counts; any other value, or a missing section or key,
// answers false.
bool MachineDescriptionSaysWow64() {
  MachineIni ini = ReadMachineIni("machine.ini");
  auto section = ini.find("SYSTEM");
  if (section == ini.end()) return false;
  auto it = section->second.find("WOW64");
  return it != section->second.end() && (it->second == "1" || str::AsciiLower(it->second) == "true");
}

std::optional<bool> Wow64ForTests() {
  std::lock_guard<std::mutex> g(g_wow64Lock);
  return g_wow64ForTests;
}

}  // namespace platform::registry::store

namespace platform::registry {

// Uses the store's lock and variable, so Wow64ForTests sees the new answer at once.
void SetWow64ForTests(std::optional<bool> answer) {
  std::lock_guard<std::mutex> g(store::g_wow64Lock);
  store::g_wow64ForTests = answer;
}

}  // namespace platform::registry
