#include "platform/inflate.h"

#include <zlib.h>

#include <climits>

namespace platform {
namespace {

// The library counts in uInt: larger buffers are handed over in part.
uInt Clamp(std::size_t size) { return size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size); }

// Runs one step of `z` over the buffers and tells how much it took and gave.
// `step` learns whether the whole input was handed over.
template <typename Status, typename Step>
Status RunStep(z_stream& z, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
               std::size_t outputSize, std::size_t* consumed, std::size_t* produced, Step step) {
  const uInt in = Clamp(inputSize);
  const uInt out = Clamp(outputSize);
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = in;
  z.next_out = output;
  z.avail_out = out;
  const int rc = step(in == inputSize);
  *consumed = in - z.avail_in;
  *produced = out - z.avail_out;
  if (rc == Z_STREAM_END) return Status::End;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return Status::Progress;
  return Status::Error;
}

}  // namespace

struct RawInflater::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

RawInflater::RawInflater() : stream_(std::make_unique<Stream>()) {
  // Negative window bits: raw deflate, no header or trailer.
  stream_->ready = inflateInit2(&stream_->z, -MAX_WBITS) == Z_OK;
}

RawInflater::~RawInflater() = default;

bool RawInflater::valid() const { return stream_->ready; }

bool RawInflater::Reset() { return stream_->ready && inflateReset(&stream_->z) == Z_OK; }

RawInflater::Status RawInflater::Inflate(const std::uint8_t* input, std::size_t inputSize,
                                         std::uint8_t* output, std::size_t outputSize,
                                         std::size_t* consumed, std::size_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (!stream_->ready) return Status::Error;
  z_stream& z = stream_->z;
  return RunStep<Status>(z, input, inputSize, output, outputSize, consumed, produced,
                         [&z](bool) { return inflate(&z, Z_NO_FLUSH); });
}

struct RawDeflater::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) deflateEnd(&z);
  }
};

RawDeflater::RawDeflater(int level) : stream_(std::make_unique<Stream>()) {
  // Negative window bits: raw deflate; a full window and the most memory the
  // library offers, as patches are made once and read many times.
  stream_->ready = deflateInit2(&stream_->z, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
}

RawDeflater::~RawDeflater() = default;

bool RawDeflater::valid() const { return stream_->ready; }

bool RawDeflater::Reset() { return stream_->ready && deflateReset(&stream_->z) == Z_OK; }

RawDeflater::Status RawDeflater::Deflate(const std::uint8_t* input, std::size_t inputSize,
                                         std::uint8_t* output, std::size_t outputSize, bool finish,
                                         std::size_t* consumed, std::size_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (!stream_->ready) return Status::Error;
  z_stream& z = stream_->z;
  // Only the last piece of the input may finish the stream.
  return RunStep<Status>(z, input, inputSize, output, outputSize, consumed, produced, [&z, finish](bool whole) {
    return deflate(&z, finish && whole ? Z_FINISH : Z_NO_FLUSH);
  });
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const Bytef* bytes = static_cast<const Bytef*>(data);
  uLong value = crc;
  while (size > 0) {
    const uInt piece = Clamp(size);
    value = crc32(value, bytes, piece);
    bytes += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace platform
