// Writes the delta fuzzer's starting patches into a folder: patches made
// against its old file for new files that copy, move, insert and drop, each
// also with its streams stored rather than compressed, so that mutations
// reach the commands themselves.
#include <cstdio>
#include <string>

#include "fuzz/patch_fuzz_old.h"
#include "platform/inflate.h"
#include "update/delta/patch_format.h"
#include "update/delta/patch_maker.h"

namespace {

// Inflates a raw deflate stream through a 4096-byte buffer. It stops on any status other than
// Progress, or when a call neither consumes nor produces, so truncated input cannot loop forever.
std::string Inflated(const std::string& packed) {
  platform::RawInflater inflater;
  std::string out;
  std::uint8_t buffer[4096];
  std::size_t at = 0;
  for (;;) {
    std::size_t consumed = 0, produced = 0;
    const auto status = inflater.Inflate(reinterpret_cast<const std::uint8_t*>(packed.data()) + at,
                                         packed.size() - at, buffer, sizeof buffer, &consumed, &produced);
    at += consumed;
    out.append(reinterpret_cast<const char*>(buffer), produced);
    if (status != platform::RawInflater::Status::Progress || (consumed == 0 && produced == 0)) return out;
  }
}

std::string Stored(const std::string& data) {
  platform::RawDeflater deflater(0);
  // The output is given the input's size plus 1024 bytes of room for block overhead, since the
  // deflate runs in a single finishing call.
  std::string out(data.size() + 1024, '\0');
  std::size_t consumed = 0, produced = 0;
  deflater.Deflate(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                   reinterpret_cast<std::uint8_t*>(out.data()), out.size(), true, &consumed, &produced);
  out.resize(produced);
  return out;
}

// The same patch with both streams stored.
std::string WithStoredStreams(const std::string& patch) {
  update::PatchHeader header;
  std::string error;
  // A patch whose header cannot be decoded is returned unchanged, so a seed is still written.
  if (!update::DecodePatchHeader(reinterpret_cast<const std::uint8_t*>(patch.data()), &header, &error)) return patch;
  // The commands stream is the commandsSize bytes after the header; the literals stream is
  // everything after that.
  const std::string commands = Stored(Inflated(patch.substr(update::kPatchHeaderSize, header.commandsSize)));
  const std::string literals = Stored(Inflated(patch.substr(update::kPatchHeaderSize + header.commandsSize)));
  // The sizes are rewritten because the stored streams differ in length from the deflated ones.
  header.commandsSize = commands.size();
  header.literalsSize = literals.size();
  return update::EncodePatchHeader(header) + commands + literals;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Succeeds only when every byte is written and the close succeeds.
  return f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 on wrong usage and 1 on a failed write.
  if (argc != 2) return 2;
  const std::string old = fuzz::PatchFuzzOld();
  // The new files are an empty file, an identical copy, a prefix, a copy with inserts around it,
  // moved pieces plus a run of one byte, and zeros.
  const std::string news[] = {
      "",
      old,
      old.substr(0, 3000),
      "inserted" + old.substr(100, 5000) + "and more",
      old.substr(40000, 2000) + old.substr(10, 2000) + std::string(300, 'z'),
      std::string(700, '\0'),
  };
  int i = 0;
  for (const std::string& now : news) {
    const std::string patch = update::MakePatch(old, now);
    // Each new file gives two seeds, named like seed0-deflated and seed0-stored.
    const std::string folder = std::string(argv[1]) + "/seed" + std::to_string(i++);
    if (!Write(folder + "-deflated", patch) || !Write(folder + "-stored", WithStoredStreams(patch))) return 1;
  }
  return 0;
}
