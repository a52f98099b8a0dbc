#pragma once
// The download step of an update: fetch the package the manifest names, by
// the peer-to-peer library when the run and the server allow it and by the
// updater's own downloader otherwise or after it, then check its MD5 against
// the manifest. Failures are logged and reported to the server once.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/message_window.h"
#include "platform/positional_file.h"
#include "update/check/update_manifest.h"
#include "update/profile/product_profile.h"

namespace update {

class DownloadTask {
 public:
  // The profile and manifest must outlive the task. `p2pRequested` is the
  // run's "/p2p" switch; progress goes to `progressWindow` (0 for none).
  DownloadTask(const ProductProfile& profile, const UpdateManifest& manifest, bool p2pRequested,
               platform::WindowHandle progressWindow);

  // Names the package after the manifest: "<VersionCode>_<UpdateType>_<URL's
  // file name>" in the download folder. 0, with no path set, when the name
  // would leave the folder (a separator in the server's values).
  int PrepareDownload();
  // 1 when the package is in place. A name that PrepareDownload refused
  // downloads nothing and is reported as what it is.
  int Download();
  // True when a package kept by an earlier run lies where this one would be
  // downloaded, with the manifest's size (any size but empty when the
  // manifest gives none): only then may a run skip the download.
  bool HasKeptPackage() const;
  // 1 when the package's MD5 equals the manifest's CheckCode (any letter
  // case) and, when the maker's public key is deployed beside the updater,
  // the release's signature holds; otherwise the download folder is removed
  // and the server told. The package is opened once for this (ReadOnlyPinned)
  // and kept open after a pass, for the installer to unpack from.
  int VerifyPackage();
  // The package as VerifyPackage checked it, still open; invalid before a
  // passed check. The caller takes it over.
  platform::PositionalFile TakeCheckedPackage() { return std::move(package_); }

  // True once the package passed the check of a deployed signing key.
  bool signedRelease() const { return signedRelease_; }
  const std::string& url() const { return url_; }
  const std::string& packageFileName() const { return packageFileName_; }
  const std::string& packagePath() const { return packagePath_; }
  // Where the installation unpacks the package: its path without extension.
  const std::string& packageFolder() const { return packageFolder_; }

 private:
  bool SegmentedAttempt();
  int ReportDownloadFailure(const char* routes, const char* msg);
  int ReportInvalidPackageName();
  // The manifest's Size as a number, -1 when it gives none.
  std::int64_t ManifestSize() const;
  // The size of the file at the package path, -1 when there is none.
  std::int64_t PackageSize() const;
  int CheckReleaseSignature(const std::string& packageSha256, std::uint64_t packageSize);
  void DeleteDownloadFolder();

  const ProductProfile& profile_;
  const UpdateManifest& manifest_;
  const bool p2pRequested_;
  const platform::WindowHandle progressWindow_;
  std::string url_;
  std::string packageFileName_;
  std::string packagePath_;
  std::string packageFolder_;
  bool signedRelease_ = false;
  platform::PositionalFile package_;  // open from the check to the installer
};

}  // namespace update
