/*
 * Builds a delta package from two release ZIPs. ReadPackage loads a whole package into memory and
 * extracts each non-folder entry into a name-keyed map, keeping its bytes, mode and time.
 * MakeDeltaPackage compares the two maps by SHA-256 and marks each file of the newer package as
 * the same, patched or whole. It then writes the delta list (and its signature when a key is
 * given) into a new ZIP, followed by the patches and whole files. Files found only in the older
 * package get no list entry. Any failure returns false, with "cannot make the delta from
 * <version>: " put before the reason.
 */
#include "tools/update-server/delta_package.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "platform/digest.h"
#include "platform/file_io.h"
#include "tools/update-server/zip_writer.h"
#include "update/check/release_signature.h"
#include "update/delta/delta_list.h"
#include "update/delta/patch_maker.h"
#include "update/install/zip_reader.h"

namespace update_server {
namespace {

// Used for entries that record no mode, and for the list and signature entries.
constexpr uint32_t kDefaultPermissions = 0644;

struct PackedFile {
  std::string content;
  uint32_t permissions = kDefaultPermissions;
  std::time_t modified = 0;
};

// Reads a package from an in-memory string. It keeps only a reference, so the string must outlive
// both this source and the ZipReader; ReadPackage keeps `bytes` in scope for both.
class MemorySource : public update::ZipByteSource {
 public:
  explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    // An offset past the end gives -1, and a read near the end is cut short. For example, with 10
    // bytes, ReadAt(8, ..., 4) copies 2 bytes, while ReadAt(10, ...) copies 0.
    if (offset > bytes_.size()) return -1;
    const std::size_t count = std::min<std::size_t>(size, bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, count, static_cast<char*>(data));
    return static_cast<std::int64_t>(count);
  }

 private:
  const std::string& bytes_;
};

// Every file of a package by its entry name; folders are skipped.
bool ReadPackage(const std::string& path, std::map<std::string, PackedFile>* files, std::string* error) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes)) {
    *error = "cannot read " + path;
    return false;
  }
  MemorySource source(bytes);
  update::ZipReader zip(source);
  std::string why;
  if (!zip.Open(&why)) {
    *error = path + ": " + why;
    return false;
  }
  for (const update::ZipEntry& entry : zip.entries()) {
    if (entry.IsDirectory()) continue;
    if (entry.IsSymbolicLink()) {
      *error = path + ": " + entry.name + " is a link, which a delta cannot carry";
      return false;
    }
    PackedFile file;
    file.permissions = entry.Attributes().permissions.value_or(kDefaultPermissions);
    // An entry with no stored modification time is stamped with the current time, which is what
    // its delta entry then carries.
    file.modified = entry.times.modified ? static_cast<std::time_t>(entry.times.modified->seconds) : std::time(nullptr);
    // Each extracted chunk is appended to the file's content; returning true lets extraction go
    // on.
    const bool read = zip.Extract(
        entry,
        [&file](const std::uint8_t* data, std::size_t size, std::string*) {
          file.content.append(reinterpret_cast<const char*>(data), size);
          return true;
        },
        &why);
    if (!read) {
      *error = path + ": " + entry.name + ": " + why;
      return false;
    }
    // A name that appears twice fails the whole read instead of one copy silently replacing the
    // other.
    if (!files->emplace(entry.name, std::move(file)).second) {
      *error = path + " holds " + entry.name + " twice";
      return false;
    }
  }
  return true;
}

std::string Sha256Hex(const std::string& bytes) {
  platform::Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

}  // namespace

bool MakeDeltaPackage(const DeltaSource& source, const std::string& deltaPath, std::string* error) {
  const std::string what = "cannot make the delta from " + source.fromVersion + ": ";
  std::map<std::string, PackedFile> oldFiles, newFiles;
  std::string why;
  // Short-circuits, so the new package is read only after the old one read cleanly, and `why`
  // holds the first failure.
  if (!ReadPackage(source.oldPackage, &oldFiles, &why) || !ReadPackage(source.newPackage, &newFiles, &why)) {
    *error = what + why;
    return false;
  }
  // Entries are pushed while walking `newFiles`, a std::map, so the list comes out sorted by path.
  update::DeltaList list{source.edition, source.fromVersion, source.toVersion, {}};
  std::map<std::string, std::string> patches;  // by path
  for (const auto& [name, file] : newFiles) {
    update::DeltaListEntry entry;
    entry.path = name;
    entry.newSha256 = Sha256Hex(file.content);
    entry.newSize = file.content.size();
    auto old = oldFiles.find(name);
    if (old != oldFiles.end()) {
      entry.oldSha256 = Sha256Hex(old->second.content);
      // A changed mode alone still sends the file, as the full package would set it.
      if (entry.oldSha256 == entry.newSha256 && old->second.permissions == file.permissions) {
        entry.kind = update::DeltaKind::kSame;
      } else if (entry.oldSha256 != entry.newSha256) {
        std::string patch = update::MakePatch(old->second.content, file.content);
        // A patch is kept only when it is strictly smaller than the new file. For example, a
        // 3000-byte patch for a 200000-byte file gives kPatch, but a patch as large as a 25-byte
        // INI is dropped.
        if (patch.size() < file.content.size()) {
          entry.kind = update::DeltaKind::kPatch;
          patches[name] = std::move(patch);
        }
      }
    }
    // A whole entry lists no old hash, even when the file existed before and only its patch was
    // too big.
    if (entry.kind == update::DeltaKind::kWhole) entry.oldSha256.clear();
    list.entries.push_back(std::move(entry));
  }
  std::string listText;
  if (!update::WriteDeltaList(list, &listText, &why)) {
    *error = what + why;
    return false;
  }
  const std::time_t now = std::time(nullptr);
  ZipWriter zip(deltaPath);
  // The list goes first, then the signature when a key is set. Once `written` turns false, every
  // later Add is skipped, so the first write error is the one reported.
  bool written = zip.Add(update::kDeltaListEntryName, listText, kDefaultPermissions, now, &why);
  if (written && !source.signKey.empty()) {
    std::string signature;
    // A signing failure returns at once, without calling Finish.
    if (!update::SignDeltaList(source.signKey, listText, &signature, &why)) {
      *error = what + "cannot sign its list: " + why;
      return false;
    }
    written = zip.Add(update::kDeltaSignatureEntryName, signature, kDefaultPermissions, now, &why);
  }
  for (const update::DeltaListEntry& entry : list.entries) {
    // kSame files carry no data in the package.
    if (!written || entry.kind == update::DeltaKind::kSame) continue;
    const PackedFile& file = newFiles.at(entry.path);
    // A patch carries the mode and time its result gets.
    const std::string& data = entry.kind == update::DeltaKind::kPatch ? patches.at(entry.path) : file.content;
    written = zip.Add(entry.PackageEntryName(), data, file.permissions, file.modified, &why);
  }
  // Finish runs only when every Add succeeded.
  if (!written || !zip.Finish(&why)) {
    *error = what + why;
    return false;
  }
  return true;
}

}  // namespace update_server
