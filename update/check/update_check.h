#pragma once
// The update check: one GET to the edition's server carrying the installed
// version and the machine's facts, the manifest it answers with (also read
// back from the local copy), and the rules that decide whether the update is
// offered now. The server decides whether an update exists; the updater only
// looks at the first character of the offered version.
#include <string>
#include <string_view>

#include "update/check/update_manifest.h"
#include "update/profile/option_flags.h"
#include "update/profile/product_profile.h"

namespace update {

struct UpdateCheckRequest {
  std::string client;       // launcher version
  std::string os;           // "win7", "xp" or "Unknown"
  std::string x86;          // "0" under WOW64, else "1"
  std::string downType;     // caller: "1" with /filemissing, else "0"
  std::string pcsuitelang;  // caller: the profile's langType
  std::string clienttype;   // caller: "3.x"
  std::string productid;    // the profile's clientType
  std::string checkcode;
};

inline constexpr char kFallbackClientVersion[] = "0.0.0.1";
inline constexpr char kNewGenerationUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{66CFE21A-636F-441A-BE5D-13A4CE75F729}_is1";

// MD5 over the fields in the server's order and the shared secret.
std::string UpdateCheckCode(const UpdateCheckRequest& request);

// Fills client, os, x86, productid and checkcode; the caller has set the rest.
// `rawCommandLine` is the line as received (not lower-cased): "/filemissing"
// is searched in it as it stands.
void CompleteUpdateCheckRequest(UpdateCheckRequest* request, const ProductProfile& profile,
                                const std::string& rawCommandLine);

// The check address, values inserted as they are.
std::string UpdateCheckAddress(const std::string& checkUrl, const UpdateCheckRequest& request);

// Parses a server answer into `manifest` with a forward-only search for the
// elements; false (and no field changed) when the text is not well-formed.
bool ParseManifest(std::string_view text, UpdateManifest* manifest);
bool ParseManifest(std::string_view text);

// Reads a saved answer (lines joined with "\r\n", no code-page conversion).
bool LoadManifestFromFile(const std::string& path, UpdateManifest* manifest);
bool LoadManifestFromFile(const std::string& path);

// Asks the server (at most two attempts) and applies the offer rules; true
// when the update is to be offered now. May set kOptUpdateToV5 in `options`.
bool CheckForUpdate(UpdateCheckRequest& request, const ProductProfile& profile, UpdateManifest& manifest,
                    OptionFlags& options);
bool CheckForUpdate(UpdateCheckRequest& request, OptionFlags& options);

// The offer rules after an answer that did not say "no update".
bool ShouldOfferUpdate(const ProductProfile& profile, const UpdateManifest& manifest, OptionFlags& options);

// Whether `days` have passed since the last prompt recorded in the profile's
// update deploy file (true when none is recorded).
bool IsShowTimeReached(int days, const ProductProfile& profile);
bool IsShowTimeReached(int days);

bool IsNewGenerationSuiteInstalled();

}  // namespace update
