#pragma once
// Packs a folder into a ZIP archive (deflated entries, stored when deflating
// does not help). Entry names are relative, '/'-separated, in sorted order so
// that the same folder always gives the same bytes apart from time stamps.
#include <string>

namespace update_server {

// False with `error` set when the folder cannot be read, holds no file, is too
// large for a plain ZIP (4 GiB per file or archive, 65535 entries), or the
// archive cannot be written.
bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string* error);

}  // namespace update_server
