// Delta packages: published beside a release from earlier ones, rebuilding
// every file of the release from the old release's files, and offered only
// to the clients whose version they start from.
#include <algorithm>
#include <map>
#include <random>

#include "platform/digest.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "update/check/release_signature.h"
#include "update/check/update_check.h"
#include "update/check/update_manifest.h"
#include "update/delta/delta_list.h"
#include "update/delta/patch_applier.h"
#include "update/install/zip_reader.h"

namespace update_server::testing {
namespace {

// Unlike the reader source in delta_package.cpp, this one owns its bytes, so the temporary
// returned by ReadFile can be handed to it.
class MemorySource : public update::ZipByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    if (offset > bytes_.size()) return -1;
    // The cast is safe only because the check above has already bounded offset by the string's
    // size.
    const size_t count = std::min(size, bytes_.size() - static_cast<size_t>(offset));
    std::copy_n(bytes_.data() + offset, count, static_cast<char*>(data));
    return static_cast<std::int64_t>(count);
  }

 private:
  std::string bytes_;
};

// `permissions` stays empty when the ZIP entry records no mode, so comparing it with a real mode
// then fails.
struct Entry {
  std::string content;
  std::optional<uint32_t> permissions;
};

// Every entry of a ZIP, read by our reader, which checks each CRC.
std::map<std::string, Entry> ZipEntries(const fs::path& zip) {
  // Open or extraction failures are recorded as test failures, and the loop carries on with
  // whatever entries were read.
  MemorySource source(ReadFile(zip));
  update::ZipReader reader(source);
  std::map<std::string, Entry> out;
  std::string error;
  EXPECT_TRUE(reader.Open(&error)) << zip << ": " << error;
  for (const update::ZipEntry& e : reader.entries()) {
    Entry& entry = out[e.name];
    entry.permissions = e.Attributes().permissions;
    EXPECT_TRUE(reader.Extract(
        e,
        [&entry](const std::uint8_t* data, std::size_t size, std::string*) {
          entry.content.append(reinterpret_cast<const char*>(data), size);
          return true;
        },
        &error))
        << e.name << ": " << error;
  }
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  platform::Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

// Bytes like a program's, and the same with about 1 % of them replaced in a few runs.
std::string ProgramBytes(size_t size, unsigned seed) {
  std::mt19937 pick(seed);
  std::string out;
  while (out.size() < size) {
    const uint32_t word = pick() % 4096;
    out += "\x48\x8b\x05";
    out.append(reinterpret_cast<const char*>(&word), 4);
    out += std::string(pick() % 12, static_cast<char>(pick() % 3));
  }
  out.resize(size);
  return out;
}
// Overwrites five runs of size/500 bytes with random values. For a 200000-byte file that is runs
// of 400 bytes, each starting below 199600, so at most 2000 bytes (1 %) change. Runs may overlap.
std::string PointChange(std::string bytes, unsigned seed) {
  std::mt19937 pick(seed);
  for (int run = 0; run < 5; ++run) {
    const size_t at = pick() % (bytes.size() - bytes.size() / 500);
    for (size_t i = 0; i < bytes.size() / 500; ++i) bytes[at + i] = static_cast<char>(pick());
  }
  return bytes;
}

class DeltaPublishTest : public UpdateServerTest {
 protected:
  // releases_ maps each version to its files by name. Every file is then written under
  // dir_/v<version> so publish can take it from there.
  void SetUp() override {
    UpdateServerTest::SetUp();
    const std::string program = ProgramBytes(200000, 1), library = ProgramBytes(120000, 2);
    // 3.0.0.1: every file; 3.0.0.2 changes the program and adds a file; 3.0.0.3
    // changes both programs and the INI, adds one more and drops the readme.
    releases_["3.0.0.1"] = {{"Main.exe", program},
                            {"lib/core.dll", library},
                            {"Setup.ini", "[Setup]\nVersion=3.0.0.1\n"},
                            {"data/same.bin", ProgramBytes(5000, 3)},
                            {"readme.txt", "old"}};
    // Each later release starts as a copy of the one before, so files not touched here stay
    // byte-identical. For example, data/same.bin is the same in all three releases.
    releases_["3.0.0.2"] = releases_["3.0.0.1"];
    releases_["3.0.0.2"]["Main.exe"] = PointChange(program, 4);
    releases_["3.0.0.2"]["tools/helper.sh"] = "#!/bin/sh\necho 2\n";
    releases_["3.0.0.3"] = releases_["3.0.0.2"];
    releases_["3.0.0.3"]["Main.exe"] = PointChange(releases_["3.0.0.2"]["Main.exe"], 5);
    releases_["3.0.0.3"]["lib/core.dll"] = PointChange(library, 6);
    releases_["3.0.0.3"]["Setup.ini"] = "[Setup]\nVersion=3.0.0.3\n";
    releases_["3.0.0.3"]["tools/helper.sh"] = "#!/bin/sh\necho 3\n";
    releases_["3.0.0.3"]["new/added.txt"] = "added";
    releases_["3.0.0.3"].erase("readme.txt");
    for (const auto& [version, files] : releases_) {
      for (const auto& [name, content] : files) WriteFile(Folder(version) / name, content);
#ifndef _WIN32
      // The helper script gets owner-exec on POSIX, so its mode differs from the other files. This
      // lets ExpectDeltaRebuilds check that entries carry each file's own mode.
      if (files.count("tools/helper.sh")) {
        fs::permissions(Folder(version) / "tools/helper.sh", fs::perms::owner_exec, fs::perm_options::add);
      }
#endif
    }
  }
  fs::path Folder(const std::string& version) { return dir_ / ("v" + version); }
  // The incremental options go in front of `extra`, so options such as --delta-from follow them.
  // Every release here is published for edition "1".
  int PublishIncremental(const std::string& version, std::vector<std::string> extra = {}, std::string* out = nullptr) {
    extra.insert(extra.begin(), {"--from-folder", Folder(version).string(), "--update-type", "1"});
    return Publish("1", version, extra, out);
  }

  // The delta rebuilds `to` from `from`: every file patched, whole or the
  // same, the list naming each with its hashes, nothing else in the package.
  void ExpectDeltaRebuilds(const std::string& from, const std::string& to) {
    SCOPED_TRACE(from + " -> " + to);
    // Reads the delta exactly as publish laid it out, under packages/1/<to>/ with
    // DeltaPackageFileName(from) as its name.
    std::map<std::string, Entry> zip =
        ZipEntries(root_ / "packages/1" / to / update::DeltaPackageFileName(from));
    update::DeltaList list;
    std::string error;
    ASSERT_TRUE(update::ReadDeltaList(zip[update::kDeltaListEntryName].content, &list, &error)) << error;
    EXPECT_EQ(list.edition, "1");
    EXPECT_EQ(list.fromVersion, from);
    EXPECT_EQ(list.toVersion, to);
    const auto& oldFiles = releases_[from];
    const auto& newFiles = releases_[to];
    ASSERT_EQ(list.entries.size(), newFiles.size());
    size_t carried = 0;
    for (const update::DeltaListEntry& e : list.entries) {
      SCOPED_TRACE(e.path);
      ASSERT_TRUE(newFiles.count(e.path));
      const std::string& want = newFiles.at(e.path);
      EXPECT_EQ(e.newSha256, Sha256Hex(want));
      EXPECT_EQ(e.newSize, want.size());
      auto old = oldFiles.find(e.path);
      // The expected kind follows from the file. A new file comes whole and an identical file
      // comes as the same. A changed file above 1000 bytes must be patched against the old hash. A
      // small changed file such as Setup.ini may go either way, since MakeDeltaPackage drops
      // patches that are not smaller.
      if (old == oldFiles.end()) {
        EXPECT_EQ(e.kind, update::DeltaKind::kWhole) << "a new file comes whole";
      } else if (old->second == want) {
        EXPECT_EQ(e.kind, update::DeltaKind::kSame) << "an unchanged file is left out";
      } else if (want.size() > 1000) {
        EXPECT_EQ(e.kind, update::DeltaKind::kPatch);
        EXPECT_EQ(e.oldSha256, Sha256Hex(old->second));
      } else {
        EXPECT_NE(e.kind, update::DeltaKind::kSame) << "a small changed file comes whole or patched";
      }
      if (e.kind == update::DeltaKind::kSame) {
        EXPECT_FALSE(zip.count(update::kDeltaPatchPrefix + e.path) || zip.count(update::kDeltaWholePrefix + e.path));
        continue;
      }
      ++carried;
      ASSERT_TRUE(zip.count(e.PackageEntryName())) << e.PackageEntryName();
      const Entry& entry = zip[e.PackageEntryName()];
      if (e.kind == update::DeltaKind::kWhole) {
        EXPECT_EQ(entry.content, want);
      } else {
        // Allows for the patch being at most a fifth of the file. For example, Main.exe is 200000
        // bytes, so its patch must stay under 40000 bytes for a change of about 1 %.
        EXPECT_LT(entry.content.size(), want.size() / 5) << "a point change patches small";
        // The patch is applied to the old bytes with the listed new size, and the result must
        // equal the release's file exactly.
        update::MemoryPatchSource oldSource(old->second), patch(entry.content);
        std::string rebuilt;
        EXPECT_TRUE(update::ApplyPatch(oldSource, patch, e.newSize,
                                       [&rebuilt](const std::uint8_t* data, std::size_t size, std::string*) {
                                         rebuilt.append(reinterpret_cast<const char*>(data), size);
                                         return true;
                                       },
                                       &error))
            << error;
        EXPECT_EQ(rebuilt, want);
      }
#ifndef _WIN32
      // The expected mode is read back from the release folder, masked to its permission bits.
      const uint32_t mode = static_cast<uint32_t>(fs::status(Folder(to) / e.path).permissions()) & 0777;
      EXPECT_EQ(entry.permissions, mode) << "the entry carries the mode its result gets";
#endif
    }
    EXPECT_EQ(zip.count(update::kDeltaSignatureEntryName), signed_ ? 1u : 0u);
    // The package may hold only the carried files, the list and, when signed, the signature, so
    // any stray entry makes the count fail.
    EXPECT_EQ(zip.size(), carried + 1 + zip.count(update::kDeltaSignatureEntryName)) << "nothing else in the package";
  }

  std::map<std::string, std::map<std::string, std::string>> releases_;
  bool signed_ = false;  // whether deltas were published with a signing key
};

TEST_F(DeltaPublishTest, DeltasFromOneAndTwoEarlierReleasesRebuildTheRelease) {
  ASSERT_EQ(PublishIncremental("3.0.0.1"), 0);
  std::string out;
  ASSERT_EQ(PublishIncremental("3.0.0.2", {"--delta-from", "3.0.0.1"}, &out), 0) << out;
  EXPECT_NE(out.find("delta from 3.0.0.1: /packages/1/3.0.0.2/delta_from_3.0.0.1.zip"), std::string::npos) << out;
  ExpectDeltaRebuilds("3.0.0.1", "3.0.0.2");

  ASSERT_EQ(PublishIncremental("3.0.0.3", {"--delta-from", "3.0.0.1", "--delta-from", "3.0.0.2"}, &out), 0) << out;
  ExpectDeltaRebuilds("3.0.0.1", "3.0.0.3");
  ExpectDeltaRebuilds("3.0.0.2", "3.0.0.3");
  std::vector<std::string> names = platform::testing::NamesIn(root_ / "packages/1/3.0.0.3");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"delta_from_3.0.0.1.zip", "delta_from_3.0.0.2.zip", "update_3.0.0.3.zip"}));
  const fs::path full = root_ / "packages/1/3.0.0.3/update_3.0.0.3.zip";
  const fs::path delta = root_ / "packages/1/3.0.0.3/delta_from_3.0.0.2.zip";
  // The delta from the previous release must be under a fifth of the full package's size.
  EXPECT_LT(fs::file_size(delta) * 5, fs::file_size(full)) << fs::file_size(delta) << " of " << fs::file_size(full);
}

TEST_F(DeltaPublishTest, TheAnswerOffersTheDeltaOnlyToItsOldVersionAfterAllOtherElements) {
  ASSERT_EQ(PublishIncremental("3.0.0.1"), 0);
  ASSERT_EQ(PublishIncremental("3.0.0.2"), 0);
  ASSERT_EQ(PublishIncremental("3.0.0.3", {"--delta-from", "3.0.0.1", "--delta-from", "3.0.0.2"}), 0);
  auto client = Serve();
  ASSERT_TRUE(client);
  // Each client version must be pointed at the delta that starts from it, with the size and MD5
  // check code of that exact file.
  for (const std::string from : {"3.0.0.1", "3.0.0.2"}) {
    SCOPED_TRACE(from);
    auto answer = client->Get(CheckPath(from, "1"));
    ASSERT_TRUE(answer);
    const std::string& xml = answer->body;
    const fs::path file = root_ / "packages/1/3.0.0.3" / update::DeltaPackageFileName(from);
    EXPECT_EQ(ElementText(xml, update::kDeltaFromVersionElement), from);
    const std::string url = ElementText(xml, update::kDeltaUrlElement);
    EXPECT_TRUE(url.starts_with("http://") && url.ends_with("/packages/1/3.0.0.3/" + update::DeltaPackageFileName(from)))
        << url;
    EXPECT_EQ(ElementText(xml, update::kDeltaSizeElement), std::to_string(fs::file_size(file)));
    EXPECT_EQ(ElementText(xml, update::kDeltaCheckCodeElement), Md5Hex(ReadFile(file)));
    // The URL's path, with scheme and host removed, is fetched from the same test server and must
    // serve the published file.
    auto served = client->Get(url.substr(url.find("/packages/")));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, ReadFile(file));
    // Puts the delta elements after Frequency, which the cut below relies on.
    EXPECT_GT(xml.find("<DeltaUrl>"), xml.find("<Frequency>"));

    // The updater's reader gets what it gets from the same answer without them.
    std::string plain = xml;
    // Removes everything from the indented <DeltaUrl> up to </UpdateInfo>. This assumes the delta
    // elements are the last ones in the answer, and the parsed fields must then match those of the
    // full answer.
    plain.erase(plain.find("  <DeltaUrl>"), plain.find("</UpdateInfo>") - plain.find("  <DeltaUrl>"));
    update::UpdateManifest withDelta, without;
    ASSERT_TRUE(update::ParseManifest(xml, &withDelta));
    ASSERT_TRUE(update::ParseManifest(plain, &without));
    EXPECT_EQ(withDelta.needUpdate, 1);
    EXPECT_EQ(withDelta.versionCode, "3.0.0.3");
    EXPECT_EQ(withDelta.downloadUrl, without.downloadUrl);
    EXPECT_EQ(withDelta.checkCode, without.checkCode);
    EXPECT_EQ(withDelta.size, without.size);
    EXPECT_EQ(withDelta.frequency, without.frequency);
    EXPECT_EQ(withDelta.updateType, without.updateType);
    EXPECT_EQ(withDelta.releaseSignature, without.releaseSignature);
    EXPECT_EQ(withDelta.answerSignature, without.answerSignature);
  }
  // No delta starts from these: the full package alone, or nothing to update.
  for (const std::string client_version : {"3.0.0.0", "3.0.0.1.1", "3.0.0.3"}) {
    auto answer = client->Get(CheckPath(client_version, "1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.find("Delta"), std::string::npos) << client_version << "\n" << answer->body;
  }
}

TEST_F(DeltaPublishTest, ADeltaFromAnUnpublishedOrForeignVersionPublishesNothing) {
  ASSERT_EQ(PublishIncremental("3.0.0.1"), 0);
  ASSERT_EQ(Publish("1", "3.0.0.0"), 0) << "a full setup";
  ASSERT_EQ(Publish("2", "3.0.0.2", {"--from-folder", Folder("3.0.0.2").string(), "--update-type", "1"}), 0);
  const std::string folder = Folder("3.0.0.3").string();
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{"--delta-from", "2.9.0.0"}, "edition 1 has no published release 2.9.0.0"},
      {{"--delta-from", "3.0.0.2"}, "(it is a release of edition 2)"},
      {{"--delta-from", "3.0.0.1", "--delta-from", "2.9.0.0"}, "no published release 2.9.0.0"},
      {{"--delta-from", "3.0.0.1", "--delta-from", "3.0.0.1"}, "given twice"},
      {{"--delta-from", "3.0.0.4"}, "not older than the release 3.0.0.3"},
      {{"--delta-from", "3.0.1"}, "must be a version a.b.c.d"},
      {{"--delta-from", "3.0.0.1", "--update-type", "0"}, "needs --update-type 1"},
      {{"--delta-from", "3.0.0.0"}, "not incremental (update type 0)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"publish", "--root", root_.string(), "--edition", "1", "--version",
                                     "3.0.0.3", "--from-folder", folder};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // --update-type 1 is added only when the case sets no update type, so the case that passes 0
    // keeps it.
    if (std::find(args.begin(), args.end(), "--update-type") == args.end()) args.insert(args.end(), {"--update-type", "1"});
    std::string said;
    EXPECT_EQ(RunServer(args, &said, platform::testing::ChildProcess::Errors::kInOutput), 2) << c.message;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    // Each refusal must leave no package folder and no release record behind for 3.0.0.3.
    EXPECT_FALSE(fs::exists(root_ / "packages/1/3.0.0.3"));
    EXPECT_FALSE(fs::exists(root_ / "releases/1/3.0.0.3"));
  }
  // An old package the reader refuses ends the publishing the same way.
  WriteFile(root_ / "packages/1/3.0.0.1/update_3.0.0.1.zip", "PK\x03\x04 cut short");
  std::string said;
  EXPECT_EQ(RunServer({"publish", "--root", root_.string(), "--edition", "1", "--version", "3.0.0.3",
                       "--from-folder", folder, "--update-type", "1", "--delta-from", "3.0.0.1"},
                      &said, platform::testing::ChildProcess::Errors::kInOutput),
            2);
  EXPECT_NE(said.find("cannot make the delta from 3.0.0.1"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(root_ / "packages/1/3.0.0.3"));
  EXPECT_FALSE(fs::exists(root_ / "releases/1/3.0.0.3"));
}

#ifndef _WIN32
// Keys are made and lists signed only where the layer can sign (not Windows).
TEST_F(DeltaPublishTest, ASignedDeltaListVerifiesAndAnyChangeToItFails) {
  const fs::path keys = dir_ / "keys";
  ASSERT_EQ(RunServer({"keygen", "--out", keys.string()}), 0);
  // A second key pair, so a signature can be checked against the wrong public key.
  ASSERT_EQ(RunServer({"keygen", "--out", (dir_ / "other").string()}), 0);
  ASSERT_EQ(PublishIncremental("3.0.0.1"), 0);
  std::string out;
  ASSERT_EQ(PublishIncremental("3.0.0.2", {"--delta-from", "3.0.0.1", "--sign-key",
                                           (keys / "release_signing.key").string()}, &out), 0) << out;
  signed_ = true;
  ExpectDeltaRebuilds("3.0.0.1", "3.0.0.2");

  std::map<std::string, Entry> zip = ZipEntries(root_ / "packages/1/3.0.0.2/delta_from_3.0.0.1.zip");
  const std::string list = zip[update::kDeltaListEntryName].content;
  const std::string signature = zip[update::kDeltaSignatureEntryName].content;
  const std::string publicKey = ReadFile(keys / "release_signing.pub");
  // An empty string means the signature verified.
  EXPECT_EQ(update::CheckSignedDeltaList(publicKey, list, signature), "");

  std::string changed = list;
  // Shows that the signature covers the whole list text, so a single flipped bit is already
  // reported as a hash mismatch.
  changed[changed.find("patch ") + 6] ^= 1;  // one bit of an old file's hash
  EXPECT_EQ(update::CheckSignedDeltaList(publicKey, changed, signature),
            "the delta list's SHA-256 differs from the signed one");
  EXPECT_EQ(update::CheckSignedDeltaList(ReadFile(dir_ / "other/release_signing.pub"), list, signature),
            "the signature does not match the delta list");
  EXPECT_EQ(update::CheckSignedDeltaList(publicKey, list, ""), "the delta list is not signed");
  // The release's own signature, by the same key, does not pass for the list's.
  std::string record = ReadFile(root_ / "releases/1/3.0.0.2/release.ini");
  // 10 is the length of "Signature=". The value runs from there to the end of its line in
  // release.ini.
  const size_t at = record.find("Signature=") + 10;
  const std::string releaseSignature = record.substr(at, record.find('\n', at) - at);
  EXPECT_EQ(update::CheckSignedDeltaList(publicKey, list, releaseSignature),
            "the signature does not match the delta list");
}
#endif

}  // namespace
}  // namespace update_server::testing
