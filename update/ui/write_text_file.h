#pragma once
// Writes a text file the updater keeps for later (the change-log page, the
// local copy of the manifest).
#include <string>

namespace update {

// Writes `text` to `path`: appended when `append`, otherwise the file is
// replaced whole (readers never see half a file). Logs "写入html文件成功"
// once the file is open. False when the file could not be opened or written.
bool WriteTextFile(const std::string& text, const std::string& path, bool append);

}  // namespace update
