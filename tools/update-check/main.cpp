// update-check: runs the updater's update check on its own, from the folder it
// lies in, exactly as the updater does it (edition profile, request, manifest,
// offer rules), and prints what it got. For makers testing a server and for
// the demo; the updater's log lines go to Logs/update.txt beside it as usual.
#include <cstdio>
#include <string>

#include "common/text/ascii.h"
#include "update/check/update_check.h"
#include "update/check/update_manifest.h"
#include "update/profile/option_flags.h"
#include "update/profile/product_profile.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: update-check [/filemissing] [/manual] ...\n"
          "Asks the update server of the edition found beside this program whether a newer\n"
          "package exists, as the updater does, and prints the answer. The server comes from\n"
          "Servers.ini beside the program (or the built-in one).\n");
      return 0;
    }
    commandLine += (commandLine.empty() ? "" : " ") + arg;
  }
  // Switches are found in the lower-cased line; the check itself gets the
  // line as it was typed, as the updater passes it.
  update::OptionFlags options;
  options.AddFromCommandLine(str::AsciiLower(commandLine));

  const update::ProductProfile* profile = update::GetProductProfile();
  update::UpdateCheckRequest request;
  request.downType = options.Has(update::kOptFileMissing) ? "1" : "0";
  request.pcsuitelang = profile->langType;
  request.clienttype = "3.x";
  update::CompleteUpdateCheckRequest(&request, *profile, commandLine);

  update::UpdateManifest& manifest = update::GetUpdateManifest();
  bool offer = update::CheckForUpdate(request, *profile, manifest, options);

  std::printf("edition      %s (%s)\n", profile->edition->clientType, profile->edition->launcherExe);
  std::printf("server       %s\n", profile->checkUrl.c_str());
  std::printf("client       %s\n", request.client.c_str());
  std::printf("NeedUpdate   %d\n", manifest.needUpdate);
  if (manifest.needUpdate == 1) {
    std::printf("VersionCode  %s\n", manifest.versionCode.c_str());
    std::printf("UpdateDate   %s\n", manifest.updateDate.c_str());
    std::printf("Size         %s\n", manifest.size.c_str());
    std::printf("CheckCode    %s\n", manifest.checkCode.c_str());
    std::printf("DownloadUrl  %s\n", manifest.downloadUrl.c_str());
    std::printf("ForceUpdate  %d  P2PEnabled %d  UpdateType %d  Frequency %d\n", manifest.forceUpdate,
                manifest.p2pEnabled, manifest.updateType, manifest.frequency);
  }
  std::printf("offer        %s\n", offer ? "yes: the user would be asked now" : "no");
  return manifest.needUpdate < 0 ? 1 : 0;
}
