/*
 * Builds the folders from environment variables. An empty HOME or TMPDIR falls back to /tmp, and
 * an unset XDG_DOCUMENTS_DIR falls back to Home()/Documents.
 */
#include "platform/system_folders.h"

#include "platform/environment.h"

namespace platform::system_folders {
namespace {

std::string Home() {
  const std::string home = EnvironmentValue("HOME");
  return home.empty() ? "/tmp" : home;
}

}  // namespace

std::string StateRoot() { return Home() + "/.local/share/lumitrack"; }

// Nested under the state root, so it follows HOME.
std::string CommonAppData() { return StateRoot() + "/ProgramData"; }

std::string Documents() {
  const std::string xdg = EnvironmentValue("XDG_DOCUMENTS_DIR");
  return xdg.empty() ? Home() + "/Documents" : xdg;
}

std::string Temp() {
  const std::string tmp = EnvironmentValue("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

}  // namespace platform::system_folders
