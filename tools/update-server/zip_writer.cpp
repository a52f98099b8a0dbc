/*
 * Writes plain, non-Zip64 ZIP archives by hand, using zlib for raw deflate and CRC-32. ZipFolder
 * collects a folder's regular files, checks the count limit, sorts their paths and feeds each one
 * to a ZipWriter. ZipWriter::Add writes each local header and its data straight to disk while
 * building the central directory in memory. Finish then appends that directory and the end record.
 * Calls must be zero or more Add, then one Finish. offset_ tracks where the next local header
 * starts, and both the central entries and the end record depend on it.
 */
#include "tools/update-server/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/path_rules.h"

namespace fs = std::filesystem;

namespace update_server {
namespace {

// Standard ZIP record signatures, written little-endian by Put32.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
// Version 2.0, the version that deflate needs.
constexpr uint16_t kVersionNeeded = 20;
// Entries are marked as made on Unix, with the file's mode in the upper half
// of the external attributes, so a package's programs stay runnable when unpacked.
constexpr uint16_t kMadeByUnix = 3 << 8;
// The POSIX regular-file type bits; Add ORs the permissions into them and shifts the result into
// the high 16 bits of the external attributes.
constexpr uint32_t kRegularFileType = 0100000;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
// General-purpose flag bit 11: entry names are UTF-8.
constexpr uint16_t kFlagUtf8Names = 0x0800;
// Sizes and offsets in a plain ZIP are 32-bit fields.
constexpr uint64_t kZip32Limit = 0xFFFFFFFFu;
// The end record counts entries in 16-bit fields.
constexpr size_t kMaxEntries = 0xFFFF;

// Little-endian order: 0x0201 is written as the bytes 01 02.
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

bool Deflate(const std::string& in, std::string* out) {
  z_stream z{};
  // Negative window bits give raw deflate without the zlib header and trailer, which is what ZIP
  // method 8 stores.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound sizes the buffer so that a single Z_FINISH call can finish the stream; any result
  // other than Z_STREAM_END counts as failure.
  out->resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = deflate(&z, Z_FINISH);
  // The buffer is trimmed to the bytes actually produced.
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The file's permission bits, 0644 when they cannot be read.
uint32_t PermissionBits(const fs::path& file) {
  std::error_code ec;
  const auto perms = static_cast<uint32_t>(fs::status(file, ec).permissions()) & 07777;
  return ec ? 0644u : perms;
}

std::time_t ModifiedTime(const fs::path& path) {
  std::error_code ec;
  auto stamp = fs::last_write_time(path, ec);
  // A time that cannot be read falls back to the current time.
  return ec ? std::time(nullptr) : std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(stamp));
}

// MS-DOS date and time, local time.
void DosTime(std::time_t t, uint16_t* date, uint16_t* time) {
  std::tm tm = *std::localtime(&t);
  // DOS dates keep the year in 7 bits counted from 1980, so years are clamped to 1980–2107.
  // Example: 5 March 2024 packs as (44<<9)|(3<<5)|5.
  const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string* error) {
  const fs::path root = platform::FsPath(folder);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    *error = "not a folder: " + folder;
    return false;
  }
  std::vector<fs::path> files;
  // The walk stops at the first error, which is reported below. Only regular files become entries,
  // so empty folders do not appear in the archive.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    *error = "cannot read folder " + folder + ": " + ec.message();
    return false;
  }
  if (files.empty()) {
    *error = "folder holds no file: " + folder;
    return false;
  }
  // All checks run before the ZipWriter is built, and the ZipWriter is what truncates zipPath, so
  // a rejected folder leaves any existing file untouched.
  if (files.size() > kMaxEntries) {
    *error = "too many files for a ZIP archive: " + std::to_string(files.size());
    return false;
  }
  // Sorting fixes the entry order, so the output does not depend on the order of the directory
  // walk.
  std::sort(files.begin(), files.end());

  ZipWriter zip(zipPath);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end-of-file is normal; this catches a stream that failed without reaching the end,
    // such as one that could not be opened.
    if (!in.good() && !in.eof()) {
      *error = "cannot read " + platform::PathText(file);
      return false;
    }
    // The entry name is the path relative to the folder root.
    if (!zip.Add(platform::PathText(fs::relative(file, root)), data, PermissionBits(file), ModifiedTime(file),
                 error)) {
      return false;
    }
  }
  return zip.Finish(error);
}

// The file is truncated at once; a failed open shows up at the first Add.
ZipWriter::ZipWriter(const std::string& zipPath)
    : path_(zipPath), out_(platform::FsPath(zipPath), std::ios::binary | std::ios::trunc) {}

bool ZipWriter::Add(const std::string& name, const std::string& data, uint32_t permissions, std::time_t modified,
                    std::string* error) {
  if (!out_) {
    *error = "cannot write " + path_;
    return false;
  }
  // The count rises before the check, so the 65536th Add fails.
  if (++entries_ > kMaxEntries) {
    *error = "too many files for a ZIP archive";
    return false;
  }
  if (data.size() > kZip32Limit) {
    *error = "file too large for a ZIP archive: " + name;
    return false;
  }
  // The CRC is taken over the uncompressed data, as ZIP requires.
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::string packed;
  uint16_t method = kMethodDeflated;
  // Example: a 10-byte file that deflates to 12 bytes is stored as it is.
  if (!Deflate(data, &packed) || packed.size() >= data.size()) {
    packed = data;
    method = kMethodStored;
  }
  uint16_t date = 0, time = 0;
  DosTime(modified, &date, &time);

  // The sizes are known before writing, so the local header carries them and no data descriptor
  // follows.
  std::string header;
  Put32(&header, kLocalHeaderSignature);
  Put16(&header, kVersionNeeded);
  Put16(&header, kFlagUtf8Names);
  Put16(&header, method);
  Put16(&header, time);
  Put16(&header, date);
  Put32(&header, crc);
  Put32(&header, static_cast<uint32_t>(packed.size()));
  Put32(&header, static_cast<uint32_t>(data.size()));
  Put16(&header, static_cast<uint16_t>(name.size()));
  Put16(&header, 0);
  header += name;

  Put32(&central_, kCentralHeaderSignature);
  // The high byte names the host system, Unix (3); the low byte is the version that made the
  // entry.
  Put16(&central_, kMadeByUnix | kVersionNeeded);
  Put16(&central_, kVersionNeeded);
  Put16(&central_, kFlagUtf8Names);
  Put16(&central_, method);
  Put16(&central_, time);
  Put16(&central_, date);
  Put32(&central_, crc);
  Put32(&central_, static_cast<uint32_t>(packed.size()));
  Put32(&central_, static_cast<uint32_t>(data.size()));
  Put16(&central_, static_cast<uint16_t>(name.size()));
  Put16(&central_, 0);  // extra
  Put16(&central_, 0);  // comment
  Put16(&central_, 0);  // disk
  Put16(&central_, 0);  // internal attributes
  // Example: permissions 0755 give (0100755) << 16.
  Put32(&central_, (kRegularFileType | (permissions & 07777)) << 16);
  // offset_ still holds the position before this entry's header is written, which is where that
  // header starts.
  Put32(&central_, static_cast<uint32_t>(offset_));
  central_ += name;

  out_.write(header.data(), static_cast<std::streamsize>(header.size()));
  out_.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  // The entry is already on disk when the limit is checked.
  offset_ += header.size() + packed.size();
  if (offset_ > kZip32Limit) {
    *error = "archive too large for a plain ZIP";
    return false;
  }
  return true;
}

bool ZipWriter::Finish(std::string* error) {
  std::string end;
  // The two disk numbers are 0, and the entry count is written twice, once for this disk and once
  // in total.
  Put32(&end, kEndSignature);
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, static_cast<uint16_t>(entries_));
  Put16(&end, static_cast<uint16_t>(entries_));
  Put32(&end, static_cast<uint32_t>(central_.size()));
  // The central directory starts right after the last entry's data, so offset_ is its offset.
  Put32(&end, static_cast<uint32_t>(offset_));
  Put16(&end, 0);
  out_.write(central_.data(), static_cast<std::streamsize>(central_.size()));
  out_.write(end.data(), static_cast<std::streamsize>(end.size()));
  // Closing flushes the stream; a failed write sets a state that persists, so the check below
  // catches any failure since the file was opened.
  out_.close();
  if (!out_) {
    *error = "cannot write " + path_;
    return false;
  }
  return true;
}

}  // namespace update_server
