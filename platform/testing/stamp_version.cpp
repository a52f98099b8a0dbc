// Writes the version note that ReadFileVersionInfo reads from native programs:
//   stamp_version <elf> <file a.b.c.d> [<product a.b.c.d>]
// The product version defaults to the file version. objcopy writes the
// stamped copy beside the program, which then replaces it by rename, so a
// running copy is not disturbed. Exit 2 for bad usage, 1 for any other error.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/process.h"

namespace {

constexpr char kSection[] = ".note.lumitrack.version";
constexpr char kNoteName[] = "Lumitrack";  // with its NUL: 10 bytes
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kObjcopyTimeoutMs = 60000;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <elf> <file a.b.c.d> [<product a.b.c.d>]\n", argv[0]);
    return 2;
  }
  const std::string elf = argv[1];
  uint32_t fileWords[2], productWords[2];
  for (const auto& [text, words] : {std::pair{argv[2], fileWords}, std::pair{argv[argc - 1], productWords}}) {
    if (!VersionWords(text, words)) {
      std::fprintf(stderr, "stamp_version: not a version a.b.c.d (parts 0..65535): %s\n", text);
      return 1;
    }
  }
  if (!platform::FileExists(elf)) {
    std::fprintf(stderr, "stamp_version: no such file: %s\n", elf.c_str());
    return 1;
  }

  std::string note;
  AppendLe32(&note, sizeof kNoteName);
  AppendLe32(&note, 16);
  AppendLe32(&note, kNoteType);
  note.append(kNoteName, sizeof kNoteName);
  note.append(2, '\0');  // the name padded to 4 bytes
  for (uint32_t word : {fileWords[0], fileWords[1], productWords[0], productWords[1]}) AppendLe32(&note, word);

  // Names of this run only, so two stampings of one program cannot mix.
  const std::string run = std::to_string(std::random_device{}());
  const std::string notePath = elf + ".note." + run;
  const std::string stamped = elf + ".stamp." + run;
  const std::string section = kSection;
  bool ok = platform::WriteFileAtomically(notePath, note) &&
            // Removing first lets one command both add and replace the note.
            RunObjcopy({"--remove-section", section, "--add-section", section + "=" + notePath,
                        "--set-section-flags", section + "=readonly", "--set-section-alignment",
                        section + "=4", elf, stamped}) &&
            platform::RenameFile(stamped, elf);
  platform::DeleteFile(notePath);
  if (!ok) {
    platform::DeleteFile(stamped);
    std::fprintf(stderr, "stamp_version: cannot stamp %s\n", elf.c_str());
    return 1;
  }
  return 0;
}
