// Writes the version record that ReadFileVersionInfo reads:
//   stamp_version <program> <file a.b.c.d> [<product a.b.c.d>]
// The product version defaults to the file version. Native programs (ELF)
// get the version note, by objcopy; on Windows the program gets a version
// resource (RT_VERSION, its fixed part), by the system's resource update. The
// stamped copy is written beside the program, which then replaces it by
// rename. Exit 2 for bad usage, 1 for any other error.
#ifdef _WIN32
#include <windows.h>
#undef DeleteFile  // the layer's, not the system's narrow macro
#endif

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/process.h"
#include "platform/system_info.h"
#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace {

// The four parts as two 32-bit words (MS, LS); false unless a.b.c.d with
// every part 0..65535.
bool VersionWords(const std::string& text, uint32_t words[2]) {
  uint32_t parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = text.find('.', at);
    if ((i < 3) != (end != std::string::npos)) return false;
    if (end == std::string::npos) end = text.size();
    if (end == at || end - at > 5) return false;
    uint32_t value = 0;
    for (size_t k = at; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      value = value * 10 + static_cast<uint32_t>(text[k] - '0');
    }
    if (value > 65535) return false;
    parts[i] = value;
    at = end + 1;
  }
  words[0] = parts[0] << 16 | parts[1];
  words[1] = parts[2] << 16 | parts[3];
  return true;
}

void AppendLe32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) *out += static_cast<char>(value >> shift & 0xff);
}

#ifdef _WIN32

void AppendLe16(std::string* out, uint16_t value) {
  *out += static_cast<char>(value & 0xff);
  *out += static_cast<char>(value >> 8);
}

// VS_VERSIONINFO with its fixed part (VS_FIXEDFILEINFO) and no string tables.
std::string VersionResource(const uint32_t words[4]) {
  constexpr uint16_t kFixedInfoSize = 13 * 4;
  std::string block;
  AppendLe16(&block, 0);  // length, set below
  AppendLe16(&block, kFixedInfoSize);
  AppendLe16(&block, 0);  // binary value
  for (const char* c = "VS_VERSION_INFO";; ++c) {
    AppendLe16(&block, static_cast<uint16_t>(*c));
    if (!*c) break;
  }
  while (block.size() % 4) block += '\0';
  for (uint32_t word : {0xFEEF04BDu, 0x10000u, words[0], words[1], words[2], words[3],
                        0x3Fu,      // flags mask
                        0u,         // flags
                        0x40004u,   // VOS_NT_WINDOWS32
                        1u,         // VFT_APP
                        0u, 0u, 0u})  // subtype, date
    AppendLe32(&block, word);
  block[0] = static_cast<char>(block.size() & 0xff);
  block[1] = static_cast<char>(block.size() >> 8);
  return block;
}

// A copy of the program with the version resource of the neutral language
// added or replaced.
bool WriteStampedCopy(const std::string& program, const std::string& stamped, const uint32_t words[4]) {
  std::wstring wide;
  if (!platform::CopyFileOver(program, stamped) || !platform::windows::Utf8ToWide(stamped, &wide)) return false;
  HANDLE update = BeginUpdateResourceW(wide.c_str(), FALSE);
  if (!update) return false;
  std::string resource = VersionResource(words);
  constexpr WORD kVersionType = 16;  // RT_VERSION, whose macro is the narrow one here
  if (!UpdateResourceW(update, MAKEINTRESOURCEW(kVersionType), MAKEINTRESOURCEW(VS_VERSION_INFO), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                       resource.data(), static_cast<DWORD>(resource.size()))) {
    EndUpdateResourceW(update, TRUE);
    return false;
  }
  return EndUpdateResourceW(update, FALSE);
}

#else

constexpr char kSection[] = ".note.lumitrack.version";
constexpr char kNoteName[] = "Lumitrack";  // with its NUL: 10 bytes
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kObjcopyTimeoutMs = 60000;

bool RunObjcopy(const std::vector<std::string>& args) {
  std::string error;
  auto process = platform::StartProcess("/usr/bin/objcopy", platform::JoinCommandLine(args), "",
                                        platform::ShowWindow::Hidden, &error);
  if (!process) {
    std::fprintf(stderr, "stamp_version: cannot start objcopy (install binutils): %s\n", error.c_str());
    return false;
  }
  if (!process->Wait(kObjcopyTimeoutMs)) {
    process->Terminate(1);
    std::fprintf(stderr, "stamp_version: objcopy did not end\n");
    return false;
  }
  return process->ExitCode() == 0;
}

// A copy of the program with the version note added or replaced.
bool WriteStampedCopy(const std::string& program, const std::string& stamped, const uint32_t words[4]) {
  std::string note;
  AppendLe32(&note, sizeof kNoteName);
  AppendLe32(&note, 16);
  AppendLe32(&note, kNoteType);
  note.append(kNoteName, sizeof kNoteName);
  note.append(2, '\0');  // the name padded to 4 bytes
  for (int i = 0; i < 4; ++i) AppendLe32(&note, words[i]);

  const std::string notePath = stamped + ".note";
  const std::string section = kSection;
  bool ok = platform::WriteFileAtomically(notePath, note) &&
            // Removing first lets one command both add and replace the note.
            RunObjcopy({"--remove-section", section, "--add-section", section + "=" + notePath,
                        "--set-section-flags", section + "=readonly", "--set-section-alignment",
                        section + "=4", program, stamped});
  platform::DeleteFile(notePath);
  return ok;
}

#endif

}  // namespace

int main() {
  // Not argv: on Windows it is in the code page, which cannot hold every name.
  const std::vector<std::string> args = platform::ProcessArguments();
  if (args.size() != 3 && args.size() != 4) {
    std::fprintf(stderr, "usage: stamp_version <program> <file a.b.c.d> [<product a.b.c.d>]\n");
    return 2;
  }
  const std::string& program = args[1];
  uint32_t fileWords[2], productWords[2];
  for (const auto& [text, words] : {std::pair{args[2].c_str(), fileWords}, std::pair{args.back().c_str(), productWords}}) {
    if (!VersionWords(text, words)) {
      std::fprintf(stderr, "stamp_version: not a version a.b.c.d (parts 0..65535): %s\n", text);
      return 1;
    }
  }
  if (!platform::FileExists(program)) {
    std::fprintf(stderr, "stamp_version: no such file: %s\n", program.c_str());
    return 1;
  }

  const uint32_t words[4] = {fileWords[0], fileWords[1], productWords[0], productWords[1]};
  // Names of this run only, so two stampings of one program cannot mix.
  const std::string stamped = program + ".stamp." + std::to_string(std::random_device{}());
  if (!WriteStampedCopy(program, stamped, words) || !platform::RenameFile(stamped, program)) {
    platform::DeleteFile(stamped);
    std::fprintf(stderr, "stamp_version: cannot stamp %s\n", program.c_str());
    return 1;
  }
  return 0;
}
