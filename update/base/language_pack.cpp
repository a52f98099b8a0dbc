/*
 * Holds the updater's interface texts in a fixed table of slots, each with a key and a UTF-8
 * template text. TemplateUtf8 joins the slots into "prefix key = text" lines separated by CR LF,
 * and WriteTemplate prints that in the system code page. Load reads a language file, skips lines
 * up to the first one containing the prefix, and then assigns the lines that follow to slots by
 * position, not by key. Formatted puts the title slot in place of each %s.
 */
#include "update/base/language_pack.h"

#include <cstring>
#include <sstream>

#include "base/codepage.h"
#include "common/text/ascii.h"
#include "platform/file_io.h"
#include "update/base/update_log.h"

namespace update {
namespace {

constexpr const char* kPrefix = "Lumitrack.update.";

struct SlotText {
  const char* key;
  const char* templateText;  // UTF-8
};

// Entry order defines slot indices, and Load matches file lines to slots in this same order.
constexpr SlotText kSlots[kLanguageSlotCount] = {
    {"UpdateTital", "Zu助手"},
    {"Update1001", "正在检查更新，请稍候..."},
    {"Update1002", "已经是最新版本。( 5秒后自动退出 )"},
    {"Update1003", "正在为您更新%s，请稍候..."},
    {"Update1004", "更新成功，正在为您启动%s"},
    {"Update1005", "%s 版本更新"},
    {"Update1006", "更新包下载失败，请检查网络链接，稍后重试。"},
    {"Update1007", "更新失败，您也可以手动下载更新包完成更新。"},
    {"Update1008", "稍后再说"},
    {"Update1009", "更新日志："},
    {"Update1010", "正在更新："},
    {"Update1011", "更新确认："},
    {"Update1012", "%s 正在运行，需要【关闭】%s 后才能继续更新，是否立即关闭？"},
    {"Update1013", "更新失败："},
    {"Update1014", "关闭并继续更新"},
    {"Update1015", "最小化到任务栏"},
    {"Update1016", "大小："},
    {"Update1017", "版本："},
    {"Update1018", "更新日期："},
    {"Update1019", "退出"},
    {"Update1020", "弹出主窗体"},
    {"Update1021", "立即升级"},
    {"Update1022", "连接错误，请检查网络后重试"},
    {"Update1023", "正在下载："},
    {"Update1024", "正在为您下载%s，请稍候..."},
    {"Update1025", "手动下载"},
};

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not scanned again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Lines as a text-mode reader sees them: CR LF and a lone LF both end a line.
class LineReader {
 public:
  explicit LineReader(std::string bytes) : bytes_(std::move(bytes)) {
    // A UTF-8 byte order mark is skipped.
    if (bytes_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  }
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t Position() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }
  std::string Next() {
    size_t end = bytes_.find('\n', pos_);
    if (end == std::string::npos) end = bytes_.size();
    std::string line = bytes_.substr(pos_, end - pos_);
    // A final line without a line feed moves the position to the end, so AtEnd becomes true.
    pos_ = end < bytes_.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

}  // namespace

LanguagePack& LanguagePack::Instance() {
  static LanguagePack* pack = new LanguagePack;  // lives to process exit
  return *pack;
}

const char* LanguagePack::KeyName(LanguageSlot slot) { return kSlots[slot].key; }

std::string LanguagePack::TemplateUtf8() {
  std::string text;
  for (int i = 0; i < kLanguageSlotCount; ++i) {
    if (i) text += "\r\n";
    text += std::string(kPrefix) + kSlots[i].key + " = " + kSlots[i].templateText;
  }
  return text;
}

void LanguagePack::WriteTemplate(std::ostream& out) {
  out << codepage::Utf8ToAcp(TemplateUtf8()) << "\n";
  out.flush();
}

void LanguagePack::Load(const std::string& path) {
  std::string bytes;
  if (!platform::FileExists(path) || !platform::ReadWholeFile(path, &bytes)) {
    Log("语言包不存在：", path);
    return;
  }
  LineReader reader(std::move(bytes));

  // Skip the header lines; the first line with the prefix is read again as
  // slot 1. It is re-read from where it started, whatever its line end was.
  size_t firstSlotLine = reader.Position();
  while (!reader.AtEnd()) {
    size_t start = reader.Position();
    if (codepage::Utf8ToAcp(reader.Next()).find(kPrefix) != std::string::npos) {
      firstSlotLine = start;
      break;
    }
    firstSlotLine = reader.Position();
  }
  reader.Seek(firstSlotLine);

  for (int i = 0; i < kLanguageSlotCount; ++i) {
    // Lines beyond the end of the file read as empty; such a slot is skipped below and keeps its
    // value.
    std::string line = reader.AtEnd() ? std::string() : codepage::Utf8ToAcp(reader.Next());
    Log(std::string(kSlots[i].key) + "语言包:", line);
    if (line.find(kPrefix) == std::string::npos) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The character after "=" is taken to be the blank of " = ".
    std::string value =
        eq + 2 <= line.size() ? std::string(str::Trim(std::string_view(line).substr(eq + 2))) : std::string();
    // The four characters backslash, r, backslash, n in the file become a real CR LF.
    ReplaceAll(value, "\\r\\n", "\r\n");
    slots_[i] = std::move(value);
  }
}

std::string LanguagePack::Formatted(LanguageSlot slot) const {
  std::string text = slots_[slot];
  // Each %s receives the title, so "%s 版本更新" with the title "Zu助手" gives "Zu助手 版本更新".
  ReplaceAll(text, "%s", slots_[UpdateTital]);
  return text;
}

}  // namespace update
