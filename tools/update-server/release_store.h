#pragma once
// Releases kept under the server's root folder:
//   releases/<edition>/<version>/release.ini    the manifest values (key=value)
//   releases/<edition>/<version>/changelog.html the change log (UTF-8 HTML)
//   packages/<edition>/<version>/update_<version>.zip, served as /packages/...
//   packages/<edition>/<version>/delta_from_<old version>.zip, one per delta
// release.ini is written last, so a release becomes visible only complete.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update_server {

// A delta package from an earlier release of the same edition.
struct DeltaOffer {
  std::string fromVersion;
  std::string packagePath;  // URL path, "/packages/..."
  uint64_t size = 0;        // bytes
  std::string checkCode;    // MD5 of the delta package
};

struct Release {
  std::string edition;
  std::string versionCode;
  int updateType = 0;
  int forceUpdate = 0;
  int frequency = 3;
  int p2pEnabled = 0;
  std::string checkCode;    // MD5 of the package
  uint64_t size = 0;        // bytes
  std::string updateDate;   // "YYYY-MM-DD hh:mm:ss"
  std::string packagePath;  // URL path, "/packages/..."
  std::string packageBaseUrl;  // where packages are fetched from; empty: this server
  std::string signature;       // the signature element's text; empty: unsigned
  std::string changeLog;
  std::vector<DeltaOffer> deltas;
};

struct PublishRequest {
  std::string root;
  std::string edition;
  std::string version;
  std::string fromFolder;
  std::string fromZip;
  std::string changeLogFile;
  int forceUpdate = 0;
  int frequency = 3;
  int p2pEnabled = 0;
  int updateType = 0;
  std::string signKeyFile;     // PEM Ed25519 private key; empty: unsigned
  std::string packageBaseUrl;  // "http://cdn.example/base"; empty: this server
  std::vector<std::string> deltaFrom;  // earlier versions to make delta packages from
};

// Writes release_signing.key (private, mode 0600) and release_signing.pub into
// `folder`; refuses to replace an existing key.
bool GenerateReleaseKeys(const std::string& folder, std::string* error);

// "a.b.c.d", four decimal numbers of at most 65535 each.
bool IsVersionText(const std::string& text);
// Dotted decimal numbers compared part by part (missing parts are 0):
// negative, zero or positive.
int CompareVersions(const std::string& a, const std::string& b);

// Packs or copies the package, makes a delta package from each of
// `deltaFrom` (incremental releases only) and records the release. False with
// `error` set (and nothing left behind) on bad input, a release that exists,
// or a delta's old version that this edition has not published.
bool Publish(const PublishRequest& request, Release* published, std::string* error);

// The highest published version of the edition; releases whose record cannot
// be read are skipped.
std::optional<Release> NewestRelease(const std::string& root, const std::string& edition);

}  // namespace update_server
