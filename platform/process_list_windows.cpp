#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <optional>

#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/process_list_native.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

// The most of another process's environment read to find its machine root.
constexpr size_t kMaxForeignEnvironment = size_t{1} << 20;

// The executable of an open process; "" when the system will not say.
std::string ImagePathOf(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return "";
  path.resize(size);
  return windows::PathFromWide(path);
}

std::string ImagePathOf(int pid) {
  UniqueFd process(windows::FromHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))));
  return process ? ImagePathOf(windows::ToHandle(process.get())) : "";
}

bool ReadRemote(HANDLE process, const void* address, void* into, size_t size) {
  SIZE_T read = 0;
  return ReadProcessMemory(process, address, into, size, &read) && read == size;
}

}  // namespace

namespace native {

// The machine root another process was started with, read from its
// environment block: "" without one, nullopt when it cannot be read.
std::optional<std::string> MachineRootOfProcess(int pid) {
  UniqueFd handle(windows::FromHandle(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid))));
  if (!handle) return std::nullopt;
  const HANDLE process = windows::ToHandle(handle.get());
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
      basic.PebBaseAddress == nullptr)
    return std::nullopt;
  PEB peb{};
  if (!ReadRemote(process, basic.PebBaseAddress, &peb, sizeof peb) || peb.ProcessParameters == nullptr)
    return std::nullopt;
  // Offsets in the process parameters beyond their documented part: the
  // current folder (a UNICODE_STRING) and the environment pointer, which
  // follows ImagePathName and CommandLine.
  constexpr size_t kCurrentFolderOffset = 0x38;
  constexpr size_t kEnvironmentOffset = 0x80;
  const char* parameters = reinterpret_cast<const char*>(peb.ProcessParameters);
  const wchar_t* environment = nullptr;
  UNICODE_STRING folderString{};
  if (!ReadRemote(process, parameters + kEnvironmentOffset, &environment, sizeof environment) ||
      environment == nullptr ||
      !ReadRemote(process, parameters + kCurrentFolderOffset, &folderString, sizeof folderString))
    return std::nullopt;
  std::wstring folder(folderString.Length / sizeof(wchar_t), L'\0');
  if (!folder.empty() && !ReadRemote(process, folderString.Buffer, folder.data(), folderString.Length))
    return std::nullopt;
  // Read page by page up to the closing empty entry.
  std::wstring block;
  constexpr size_t kChunk = 2048;
  // The name is ASCII, so widening each byte spells it.
  static const std::string kName = std::string(kMachineRootVariable) + "=";
  static const std::wstring kVariable(kName.begin(), kName.end());
  while (block.size() * sizeof(wchar_t) < kMaxForeignEnvironment) {
    wchar_t chunk[kChunk];
    if (!ReadRemote(process, environment + block.size(), chunk, sizeof chunk)) {
      // The block may end before a whole chunk: finish with what is readable.
      size_t got = 0;
      while (got < kChunk && ReadRemote(process, environment + block.size() + got, &chunk[got], sizeof(wchar_t)))
        ++got;
      block.append(chunk, got);
      break;
    }
    block.append(chunk, kChunk);
    if (block.find(std::wstring(2, L'\0')) != std::wstring::npos) break;
  }
  for (size_t start = 0; start < block.size() && block[start] != L'\0';) {
    size_t end = block.find(L'\0', start);
    if (end == std::wstring::npos) break;
    if (block.compare(start, kVariable.size(), kVariable) == 0) {
      const std::wstring value = block.substr(start + kVariable.size(), end - start - kVariable.size());
      return MachineRootOf(windows::WideToUtf8(value), windows::WideToUtf8(folder));
    }
    start = end + 1;
  }
  return std::string();
}

UniqueFd PinProcess(int pid) {
  return UniqueFd(windows::FromHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                                  FALSE, static_cast<DWORD>(pid))));
}

std::string ImagePathOfPinned(int /*pid*/, const UniqueFd& pinned) { return ImagePathOf(windows::ToHandle(pinned.get())); }

bool KillPinned(const UniqueFd& pinned) { return TerminateProcess(windows::ToHandle(pinned.get()), 1) != 0; }

void WaitForEnd(const UniqueFd& pinned, int timeoutMs) {
  WaitForSingleObject(windows::ToHandle(pinned.get()), static_cast<DWORD>(timeoutMs));
}

}  // namespace native

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  UniqueFd snapshot(windows::FromHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
  if (!snapshot) return list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(windows::ToHandle(snapshot.get()), &entry); more;
       more = Process32NextW(windows::ToHandle(snapshot.get()), &entry)) {
    const int pid = static_cast<int>(entry.th32ProcessID);
    if (pid != 0) list.push_back({pid, ImagePathOf(pid)});
  }
  return list;
}

}  // namespace platform
