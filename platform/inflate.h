#pragma once
// Raw deflate streams (no zlib or gzip header), as ZIP entries and delta
// patches hold them, both ways, and the CRC-32 that ZIP records. The
// compression library stays behind this file.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class RawInflater {
 public:
  enum class Status {
    Progress,  // consumed input or produced output; call again
    End,       // the stream's final block is done
    Error,     // broken data
  };

  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // False when the library could not set up a stream.
  bool valid() const;
  // Starts a new stream, keeping the allocated state.
  bool Reset();
  // Inflates from `input` into `output`; `*consumed` and `*produced` say how
  // much of each was used. Progress with nothing consumed and nothing produced
  // means the stream needs more input than it was given.
  Status Inflate(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                 std::size_t outputSize, std::size_t* consumed, std::size_t* produced);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

class RawDeflater {
 public:
  enum class Status {
    Progress,  // consumed input or produced output; call again
    End,       // finishing, and every byte of the stream is out
    Error,     // the library refused (a call after End without Reset)
  };

  // `level` 0 (stored) to 9 (smallest).
  explicit RawDeflater(int level = 9);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  bool valid() const;
  bool Reset();
  // Compresses `input` into `output`. With `finish` the stream is closed once
  // the input is used: call again (with the rest of the input) until End.
  // Without it, Progress with nothing consumed means `output` was too small.
  Status Deflate(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                 std::size_t outputSize, bool finish, std::size_t* consumed, std::size_t* produced);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// CRC-32 (the ZIP and gzip polynomial) continued from `crc`; start with 0.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace platform
