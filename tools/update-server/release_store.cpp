/*
 * Keeps releases on disk under a root folder. Publish checks its request, packs or copies the
 * package and builds any delta packages as .part files under packages/<edition>/<version>, renames
 * them into place, and only then writes release.ini under releases/<edition>/<version>. If a step
 * fails after the folders exist, both version folders are removed. ReadRelease parses such a
 * record, and NewestRelease keeps the highest version among an edition's records by
 * CompareVersions, so a release is seen only once its record exists. GenerateReleaseKeys writes
 * the Ed25519 pair that Publish can sign with.
 */
#include "tools/update-server/release_store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "base/md5.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/signing.h"
#include "platform/system_info.h"
#include "tools/update-server/delta_package.h"
#include "tools/update-server/zip_writer.h"
#include "update/check/release_signature.h"
#include "update/delta/delta_list.h"

namespace fs = std::filesystem;

namespace update_server {
namespace {

// Sets the reason and answers false, for the checks that end a request.
bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// This record's presence is what marks a release as published: Publish refuses when it exists and
// writes it last.
constexpr char kRecordName[] = "release.ini";
constexpr char kChangeLogName[] = "changelog.html";
// One line per delta package: "Delta=<old version> <size> <MD5> <URL path>".
constexpr char kDeltaKey[] = "Delta=";

// Nonempty ASCII digits only, so an edition is always a single folder name with no separators.
bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// getline drops a trailing empty field, and the last line puts it back: "1.2." gives "1", "2", "".
// Empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// Strings are UTF-8 paths; they become std::filesystem paths only through the layer.
bool ReadFile(const std::string& path, std::string* out) { return platform::ReadWholeFile(path, out); }
bool ReadFile(const fs::path& path, std::string* out) { return ReadFile(platform::PathText(path), out); }

std::string NowText() {
  platform::LocalTime t = platform::LocalTimeNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

// Compares the first four bytes with the ZIP local-file-header signature; a file shorter than four
// bytes fails.
bool LooksLikeZip(const std::string& path) {
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::string(magic, 4) == std::string("PK\x03\x04", 4);
}

// One key=value line each; PackageBaseUrl and Signature are left out when empty, and ReadRelease
// then reads them back as "".
std::string RecordText(const Release& r) {
  std::ostringstream out;
  out << "VersionCode=" << r.versionCode << "\n"
      << "UpdateType=" << r.updateType << "\n"
      << "ForceUpdate=" << r.forceUpdate << "\n"
      << "Frequency=" << r.frequency << "\n"
      << "P2PEnabled=" << r.p2pEnabled << "\n"
      << "CheckCode=" << r.checkCode << "\n"
      << "Size=" << r.size << "\n"
      << "UpdateDate=" << r.updateDate << "\n"
      << "Package=" << r.packagePath << "\n";
  if (!r.packageBaseUrl.empty()) out << "PackageBaseUrl=" << r.packageBaseUrl << "\n";
  if (!r.signature.empty()) out << "Signature=" << r.signature << "\n";
  for (const DeltaOffer& d : r.deltas) {
    out << kDeltaKey << d.fromVersion << " " << d.size << " " << d.checkCode << " " << d.packagePath << "\n";
  }
  return out.str();
}

std::optional<Release> ReadRelease(const fs::path& folder, const std::string& edition) {
  std::string text;
  if (!ReadFile(folder / kRecordName, &text)) return std::nullopt;
  std::map<std::string, std::string> values;
  std::vector<DeltaOffer> deltas;
  for (std::string line : Split(text, '\n')) {
    // Tolerates records with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(kDeltaKey)) {
      // A delta line that does not read is left out rather than offered wrong.
      std::istringstream fields(line.substr(sizeof kDeltaKey - 1));
      DeltaOffer d;
      // sizeof counts the terminating NUL, so the minus one skips exactly the six characters of
      // "Delta=". The four fields are separated by whitespace.
      if (fields >> d.fromVersion >> d.size >> d.checkCode >> d.packagePath && IsVersionText(d.fromVersion)) {
        deltas.push_back(d);
      }
      continue;
    }
    size_t eq = line.find('=');
    // A repeated key keeps its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  Release r;
  r.edition = edition;
  r.versionCode = values["VersionCode"];
  if (!IsVersionText(r.versionCode) || values["Package"].empty()) return std::nullopt;
  try {
    // A missing value, or one that does not start with a number, makes stoi or stoull throw, and
    // the whole record is treated as unreadable.
    r.updateType = std::stoi(values["UpdateType"]);
    r.forceUpdate = std::stoi(values["ForceUpdate"]);
    r.frequency = std::stoi(values["Frequency"]);
    r.p2pEnabled = std::stoi(values["P2PEnabled"]);
    r.size = std::stoull(values["Size"]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  r.checkCode = values["CheckCode"];
  r.updateDate = values["UpdateDate"];
  r.packagePath = values["Package"];
  r.packageBaseUrl = values["PackageBaseUrl"];
  r.signature = values["Signature"];
  r.deltas = std::move(deltas);
  // The change log is optional: if it can't be read, it stays empty.
  ReadFile(folder / kChangeLogName, &r.changeLog);
  return r;
}

// Where a release's package lies under the root.
std::string PackageFile(const std::string& root, const Release& r) {
  return platform::PathText(platform::FsPath(root)) + r.packagePath;
}

// The published releases that --delta-from names, checked before anything is written.
bool DeltaBases(const PublishRequest& q, std::vector<Release>* bases, std::string* error) {
  if (!q.deltaFrom.empty() && q.updateType != 1) {
    return Fail(error, "--delta-from needs --update-type 1: a delta carries an incremental package's files");
  }
  const fs::path releases = platform::FsPath(q.root) / "releases";
  for (const std::string& from : q.deltaFrom) {
    if (!IsVersionText(from)) return Fail(error, "--delta-from must be a version a.b.c.d, got \"" + from + "\"");
    if (CompareVersions(from, q.version) >= 0) {
      return Fail(error, "--delta-from " + from + " is not older than the release " + q.version);
    }
    // bases holds the versions accepted so far, so it also catches a version given twice.
    for (const Release& b : *bases) {
      if (b.versionCode == from) return Fail(error, "--delta-from " + from + " is given twice");
    }
    std::optional<Release> old = ReadRelease(releases / q.edition / from, q.edition);
    if (!old) {
      std::string others;
      std::error_code ec;
      // This lookup only enriches the message; if the folder can't be listed, ec is set and the
      // loop is empty.
      for (const auto& edition : fs::directory_iterator(releases, ec)) {
        if (!ReadRelease(edition.path() / from, "")) continue;
        others += (others.empty() ? "" : ", ") + platform::PathText(edition.path().filename());
      }
      return Fail(error, "--delta-from " + from + ": edition " + q.edition + " has no published release " + from +
                             (others.empty() ? "" : " (it is a release of edition " + others + ")"));
    }
    // A full setup's package holds an installer, not the files it installed.
    if (old->updateType != 1) {
      return Fail(error, "--delta-from " + from + ": that release is not incremental (update type " +
                             std::to_string(old->updateType) + "), so its package does not hold the installed files");
    }
    bases->push_back(*old);
  }
  return true;
}

}  // namespace

bool IsVersionText(const std::string& text) { return update::IsReleaseVersion(text); }

int CompareVersions(const std::string& a, const std::string& b) {
  std::vector<std::string> pa = Split(a, '.'), pb = Split(b, '.');
  const size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    // A part that is not a number counts as 0, as the leading-number rule would.
    auto value = [](const std::vector<std::string>& parts, size_t k) -> unsigned long long {
      if (k >= parts.size()) return 0;
      const std::string& p = parts[k];
      size_t digits = 0;
      while (digits < p.size() && digits < 18 && std::isdigit(static_cast<unsigned char>(p[digits]))) ++digits;
      return digits ? std::stoull(p.substr(0, digits)) : 0;
    };
    const unsigned long long x = value(pa, i), y = value(pb, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Publish(const PublishRequest& q, Release* published, std::string* error) {
  if (q.root.empty()) return Fail(error, "--root is required");
  if (!IsDigits(q.edition)) return Fail(error, "--edition must be a number, got \"" + q.edition + "\"");
  if (!IsVersionText(q.version)) {
    return Fail(error, "--version must be four numbers a.b.c.d (each up to 65535), got \"" + q.version + "\"");
  }
  // True when both or neither are given.
  if (q.fromFolder.empty() == q.fromZip.empty()) {
    return Fail(error, "give exactly one of --from-folder and --from-zip");
  }
  std::error_code ec;
  if (!q.fromFolder.empty() && !fs::is_directory(platform::FsPath(q.fromFolder), ec)) {
    return Fail(error, "release folder does not exist or is not a folder: " + q.fromFolder);
  }
  if (!q.fromZip.empty() && (!fs::is_regular_file(platform::FsPath(q.fromZip), ec) || !LooksLikeZip(q.fromZip))) {
    return Fail(error, "not a ZIP archive with entries: " + q.fromZip);
  }
  Release r;
  r.edition = q.edition;
  r.versionCode = q.version;
  r.updateType = q.updateType;
  r.forceUpdate = q.forceUpdate;
  r.frequency = q.frequency;
  r.p2pEnabled = q.p2pEnabled;
  if (!q.changeLogFile.empty() && !ReadFile(q.changeLogFile, &r.changeLog)) {
    return Fail(error, "cannot read the change log " + q.changeLogFile);
  }
  r.packageBaseUrl = q.packageBaseUrl;
  while (!r.packageBaseUrl.empty() && r.packageBaseUrl.back() == '/') r.packageBaseUrl.pop_back();
  if (!q.packageBaseUrl.empty() && !r.packageBaseUrl.starts_with("http://") &&
      !r.packageBaseUrl.starts_with("https://") && !r.packageBaseUrl.starts_with("ftp://")) {
    return Fail(error,
                "--package-base-url must be an http://, https:// or ftp:// URL, got \"" + q.packageBaseUrl + "\"");
  }
  std::string signKey;
  if (!q.signKeyFile.empty() && !ReadFile(q.signKeyFile, &signKey)) {
    return Fail(error, "cannot read the signing key " + q.signKeyFile);
  }
  std::vector<Release> deltaBases;
  if (!DeltaBases(q, &deltaBases, error)) return false;

  const fs::path releaseFolder = platform::FsPath(q.root) / "releases" / q.edition / q.version;
  // Only the record counts: a version folder without release.ini is not taken as published and is
  // written into.
  if (fs::exists(releaseFolder / kRecordName, ec)) {
    return Fail(error, "release " + q.version + " of edition " + q.edition + " is already published");
  }
  const std::string packageName = "update_" + q.version + ".zip";
  const fs::path packageFolder = platform::FsPath(q.root) / "packages" / q.edition / q.version;
  // Every check above runs before anything is created, so a refused request leaves the root
  // untouched.
  fs::create_directories(packageFolder, ec);
  fs::create_directories(releaseFolder, ec);
  if (ec) return Fail(error, "cannot create folders under " + q.root + ": " + ec.message());

  const fs::path package = packageFolder / packageName;
  const fs::path partial = platform::FsPath(platform::PathText(package) + ".part");
  // Removes the whole version folders, which also drops any delta .part files and the change log
  // written so far.
  auto fail = [&](const std::string& why) {
    fs::remove(partial, ec);
    fs::remove_all(releaseFolder, ec);
    fs::remove_all(packageFolder, ec);
    *error = why;
    return false;
  };
  if (!q.fromFolder.empty()) {
    std::string why;
    if (!ZipFolder(q.fromFolder, platform::PathText(partial), &why)) return fail(why);
  } else if (!fs::copy_file(platform::FsPath(q.fromZip), partial, fs::copy_options::overwrite_existing, ec)) {
    return fail("cannot copy " + q.fromZip + ": " + ec.message());
  }
  // The MD5, size and signature are taken from the .part file, the same bytes that become the
  // package after the rename.
  if (!Md5FileHex(platform::PathText(partial), &r.checkCode)) return fail("cannot read " + platform::PathText(partial));
  r.size = fs::file_size(partial, ec);
  if (!signKey.empty()) {
    // The signature covers the package's file name, not its URL path; the SHA-256 is filled in
    // just below.
    update::SignedRelease signedRelease{r.edition, r.versionCode, r.updateType, r.size, "", packageName};
    std::string why;
    if (!platform::Sha256FileHex(platform::PathText(partial), &signedRelease.sha256) ||
        !update::SignRelease(signKey, signedRelease, &r.signature, &why)) {
      return fail("cannot sign the release with " + q.signKeyFile + ": " + (why.empty() ? "unreadable package" : why));
    }
  }
  for (const Release& old : deltaBases) {
    const std::string deltaName = update::DeltaPackageFileName(old.versionCode);
    const std::string deltaPath = platform::PathText(packageFolder / deltaName);
    // Each delta is made from the old release's package file and the new package still under its
    // .part name.
    const DeltaSource source{q.edition, old.versionCode, q.version, PackageFile(q.root, old),
                             platform::PathText(partial), signKey};
    DeltaOffer offer;
    offer.fromVersion = old.versionCode;
    offer.packagePath = "/packages/" + q.edition + "/" + q.version + "/" + deltaName;
    std::string why;
    if (!MakeDeltaPackage(source, deltaPath + ".part", &why)) return fail(why);
    if (!Md5FileHex(deltaPath + ".part", &offer.checkCode)) return fail("cannot read " + deltaPath + ".part");
    offer.size = fs::file_size(platform::FsPath(deltaPath + ".part"), ec);
    r.deltas.push_back(offer);
  }
  // Every package is complete before any takes its name.
  for (const DeltaOffer& d : r.deltas) {
    const fs::path delta = packageFolder / update::DeltaPackageFileName(d.fromVersion);
    fs::rename(platform::FsPath(platform::PathText(delta) + ".part"), delta, ec);
    if (ec) return fail("cannot write " + platform::PathText(delta) + ": " + ec.message());
  }
  // The main package takes its name after every delta has.
  fs::rename(partial, package, ec);
  if (ec) return fail("cannot write " + platform::PathText(package) + ": " + ec.message());
  // The date is stamped when the packages are in place, just before the record is written.
  r.updateDate = NowText();
  r.packagePath = "/packages/" + q.edition + "/" + q.version + "/" + packageName;

  std::ofstream(releaseFolder / kChangeLogName, std::ios::binary) << r.changeLog;
  // Written last and atomically, so NewestRelease finds either a whole record or none.
  if (!platform::WriteFileAtomically(platform::PathText(releaseFolder / kRecordName), RecordText(r))) {
    return fail("cannot write the release record in " + platform::PathText(releaseFolder));
  }
  *published = r;
  return true;
}

bool GenerateReleaseKeys(const std::string& folder, std::string* error) {
  const fs::path privateKey = platform::FsPath(folder) / "release_signing.key";
  const fs::path publicKey = platform::FsPath(folder) / update::kReleasePublicKeyFile;
  const std::string taken =
      "a key file (or a link in its place) already exists in " + folder + "; remove it first to make a new one";
  const std::string unwritable = "cannot write the key files in " + folder;
  std::error_code ec;
  // A link counts, even one that points nowhere: it is not written through.
  if (fs::exists(fs::symlink_status(privateKey, ec)) || fs::exists(fs::symlink_status(publicKey, ec)))
    return Fail(error, taken);
  // Any error here shows up as the unwritable message when the key file can't be created.
  fs::create_directories(platform::FsPath(folder), ec);
  platform::SigningKeyPair pair;
  if (!platform::GenerateSigningKeyPair(&pair)) return Fail(error, "cannot generate an Ed25519 key");
  // Owner-only from the moment it exists, and only as a new file of its own:
  // whatever appeared there since the look above is left alone.
  bool existed = false;
  // existed tells apart a file that appeared since the check above from any other failure to
  // write.
  if (!platform::CreateNewPrivateFile(platform::PathText(privateKey), pair.privatePem, &existed))
    return Fail(error, existed ? taken : unwritable);
  if (!platform::WriteFileAtomically(platform::PathText(publicKey), pair.publicPem)) {
    // The private key is removed so that a new run is not refused as taken.
    fs::remove(privateKey, ec);
    return Fail(error, unwritable);
  }
  return true;
}

std::optional<Release> NewestRelease(const std::string& root, const std::string& edition) {
  std::optional<Release> newest;
  std::error_code ec;
  const fs::path folder = platform::FsPath(root) / "releases" / edition;
  // A non-digit edition never reaches the file system and gives no release.
  if (!IsDigits(edition) || !fs::is_directory(folder, ec)) return newest;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::optional<Release> r = ReadRelease(entry.path(), edition);
    // Unreadable records are skipped. Only a strictly higher version replaces newest, so on a tie
    // the one listed first is kept.
    if (r && (!newest || CompareVersions(r->versionCode, newest->versionCode) > 0)) newest = r;
  }
  return newest;
}

}  // namespace update_server
