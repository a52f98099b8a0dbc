#include "update/install/install_journal.h"

#include <array>
#include <utility>

#include "common/ini.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "update/base/update_log.h"

namespace update {
namespace {

constexpr char kFileName[] = "update_journal.ini";
constexpr char kSection[] = "Install";
constexpr size_t kValueBuffer = 1024;

constexpr std::array<std::pair<JournalState, const char*>, 3> kStateNames = {{
    {JournalState::Copying, "Copying"},
    {JournalState::Copied, "Copied"},
    {JournalState::RolledBack, "RolledBack"},
}};

}  // namespace

std::string JournalPath(const std::string& installFolder) { return installFolder + kFileName; }

bool WriteJournal(const std::string& installFolder, const InstallJournal& journal) {
  const char* state = "";
  for (const auto& [value, name] : kStateNames)
    if (value == journal.state) state = name;
  return ini::WriteSection(JournalPath(installFolder), kSection,
                           {std::string("BackupFolder=") + journal.backupFolderName,
                            std::string("State=") + state, "Version=" + journal.version});
}

std::optional<InstallJournal> ReadJournal(const std::string& installFolder) {
  const std::string path = JournalPath(installFolder);
  if (!platform::FileExists(path)) return std::nullopt;
  InstallJournal journal;
  journal.backupFolderName = ini::GetString(path, kSection, "BackupFolder", "", kValueBuffer);
  journal.version = ini::GetString(path, kSection, "Version", "", kValueBuffer);
  const std::string state = ini::GetString(path, kSection, "State", "", kValueBuffer);
  bool known = false;
  for (const auto& [value, name] : kStateNames)
    if (state == name) journal.state = value, known = true;
  const std::string& folder = journal.backupFolderName;
  if (!known || folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos) {
    Log("安装记录无法识别：", path);
    return std::nullopt;
  }
  return journal;
}

void RemoveJournal(const std::string& installFolder) { platform::DeleteFile(JournalPath(installFolder)); }

}  // namespace update
