#pragma once
// Connection set-up and receives shared by the HTTP, https and FTP exchanges:
// every wait is bounded and gives way to the job's stop flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/tcp_socket.h"
#include "platform/tls_stream.h"

namespace update {

inline constexpr int kExchangeTimeoutMs = 5000;

// One connection of an exchange: TCP, with TLS over it once StartTls
// succeeded (https, also through a proxy's tunnel).
class SegmentConnection {
 public:
  SegmentConnection() = default;
  explicit SegmentConnection(platform::TcpConnection tcp) : tcp_(std::move(tcp)) {}

  bool valid() const { return tls_.valid() || tcp_.valid(); }

  // Verifies the server as `host` and speaks TLS from then on. On failure
  // the connection is closed and *error says why.
  bool StartTls(const std::string& host, const std::atomic<int>* stop, platform::TlsError* error);

  int Receive(char* buffer, std::size_t size, int timeoutMs);
  bool SendAll(const char* data, std::size_t size);
  void Close();

 private:
  platform::TcpConnection tcp_;
  platform::TlsStream tls_;  // takes tcp_ over
};

// One try of at most 5 s; traces the time-out as the engine does. Invalid on
// failure (unresolved host, time-out, stop).
SegmentConnection ConnectWithTime(const std::string& host, std::uint16_t port, const std::atomic<int>* stop);

// One receive of at most `size` bytes, waiting at most 5 s: the count, 0 when
// the peer closed, the time ran out or the stop flag was set, -1 on error.
int ReceiveSome(SegmentConnection& connection, char* buffer, std::size_t size, const std::atomic<int>* stop);

// Receives exactly `size` bytes in pieces of at most 256 (so progress moves
// smoothly), reporting each piece to `progress`. Answers how many arrived;
// fewer when the peer closed, stalled for 5 s or the stop flag was set.
std::size_t ReceiveExactly(SegmentConnection& connection, char* buffer, std::size_t size,
                           const std::atomic<int>* stop, const std::function<void(std::int64_t)>& progress);

// Sleeps `ms`, returning early (false) when the stop flag is set.
bool SleepUnlessStopped(int ms, const std::atomic<int>* stop);

}  // namespace update
