/*
 * Decodes a PNG held in memory into packed 0xRRGGBB pixels and measures regions of them. ReadPng
 * walks the chunks, takes size and format from IHDR, and joins every IDAT. It then inflates the
 * zlib stream with RawInflater, starting past its two-byte header, undoes each row's filter and
 * drops any alpha. Unlike and Commonest scan a box clipped to the picture.
 */
#include "platform/testing/png_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/inflate.h"

namespace platform::testing {
namespace {

// Most significant byte first; the caller keeps at + 3 inside the string.
std::uint32_t BigEndian(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<unsigned char>(s[at + 3]);
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Picks the neighbour nearest a + b - c, ties going to a, then b. Example: a=10, b=20, c=15
  // gives p=15 and distances 5, 5, 0, so c wins.
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

int Pixels::Unlike(ControlRect box, std::uint32_t color) const {
  int n = 0;
  // The box is clipped to the picture; a box wholly outside gives 0.
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, height); ++y)
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, width); ++x) n += At(x, y) != color;
  return n;
}

std::uint32_t Pixels::Commonest(ControlRect box) const {
  std::map<std::uint32_t, int> counts;
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, height); ++y)
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, width); ++x) ++counts[At(x, y)];
  // On a tie max_element keeps the first, which is the smallest colour in map order; an empty box
  // gives 0.
  auto most = std::max_element(counts.begin(), counts.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? 0 : most->first;
}

bool ReadPng(const std::string& png, Pixels* out) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0) return false;
  std::string data;
  int channels = 0;
  // A chunk is 12 bytes of length, type and CRC plus its data; the CRC is not checked, and
  // trailing bytes shorter than a chunk are ignored.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    // Cannot underflow because at + 12 <= size; a chunk running past the end fails.
    if (length > png.size() - at - 12) return false;
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      out->width = static_cast<int>(BigEndian(png, at + 8));
      out->height = static_cast<int>(BigEndian(png, at + 12));
      const int depth = png[at + 16], color = png[at + 17], interlace = png[at + 20];
      if (depth != 8 || interlace != 0 || (color != 2 && color != 6)) return false;
      channels = color == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      data += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (channels == 0 || data.size() < 2 || out->width <= 0 || out->height <= 0) return false;
  const std::size_t stride = static_cast<std::size_t>(out->width) * channels;
  // Every row carries a leading filter byte, hence stride + 1.
  std::vector<std::uint8_t> raw((stride + 1) * out->height);
  RawInflater inflater;  // past the two bytes of the zlib header
  std::size_t consumed = 0, produced = 0, in = 2, made = 0;
  while (made < raw.size()) {
    const auto status = inflater.Inflate(reinterpret_cast<const std::uint8_t*>(data.data()) + in, data.size() - in,
                                         raw.data() + made, raw.size() - made, &consumed, &produced);
    in += consumed;
    made += produced;
    // Stalled progress, or the stream ending before all rows exist, means damaged data.
    if (status == RawInflater::Status::Error || (consumed == 0 && produced == 0) ||
        (status == RawInflater::Status::End && made < raw.size()))
      return false;
  }
  std::vector<std::uint8_t> previous(stride, 0), row(stride);
  out->rgb.assign(static_cast<std::size_t>(out->width) * out->height, 0);
  for (int y = 0; y < out->height; ++y) {
    const std::uint8_t* line = raw.data() + y * (stride + 1);
    const int filter = line[0];
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the same channel one pixel left, b the byte above, c above-left; zero off the left
      // edge, and every above is zero on the first row.
      const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0, b = previous[i];
      const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
      const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
      if (filter > 4) return false;
      // The cast wraps modulo 256, as PNG filtering requires.
      row[i] = static_cast<std::uint8_t>(line[1 + i] + predicted);
    }
    for (int x = 0; x < out->width; ++x) {
      const std::uint8_t* p = row.data() + x * channels;
      // Only the first three channels are kept; bytes 0x12, 0x34, 0x56 become 0x123456.
      out->rgb[static_cast<std::size_t>(y) * out->width + x] = (p[0] << 16) | (p[1] << 8) | p[2];
    }
    previous = row;
  }
  return true;
}

}  // namespace platform::testing
