/*
 * Wraps one TCP connection, optionally carried over TLS, and gives the exchanges bounded waits.
 * Connecting takes one try within 5 s. Receives run in 100 ms slices, and an exact count arrives
 * in pieces of at most 256 bytes with a progress call per piece. Sleeps run in steps of at most 20
 * ms. The receive and sleep helpers accept a null stop flag and check it before every wait.
 */
#include "update/download/segment_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/tcp_client.h"
#include "update/base/update_log.h"

namespace update {

namespace {

constexpr int kStopPollMs = 100;
constexpr std::size_t kReceivePiece = 256;

}  // namespace

bool SegmentConnection::StartTls(const std::string& host, const std::atomic<int>* stop,
                                 platform::TlsError* error) {
  // The TCP connection is passed into the TLS stream. Once tls_ is valid, Receive and SendAll go
  // through it instead of tcp_.
  tls_ = platform::TlsStream::Connect(std::move(tcp_), host, kExchangeTimeoutMs, stop, error);
  return tls_.valid();
}

int SegmentConnection::Receive(char* buffer, std::size_t size, int timeoutMs) {
  return tls_.valid() ? tls_.Receive(buffer, size, timeoutMs) : tcp_.Receive(buffer, size, timeoutMs);
}

bool SegmentConnection::SendAll(const char* data, std::size_t size) {
  return tls_.valid() ? tls_.SendAll(data, size) : tcp_.SendAll(data, size);
}

void SegmentConnection::Close() {
  // Both are closed, since either may hold the socket depending on whether StartTls ran.
  tls_.Close();
  tcp_.Close();
}

SegmentConnection ConnectWithTime(const std::string& host, std::uint16_t port, const std::atomic<int>* stop) {
  // There is a single attempt. Only a time-out reaches the trace and the loop's end; any other
  // failed outcome returns at once.
  constexpr int kAttempts = 1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    platform::ConnectOutcome outcome;
    auto connection = platform::ConnectTcp(host, port, kExchangeTimeoutMs, stop, &outcome);
    if (outcome == platform::ConnectOutcome::Connected) return SegmentConnection(std::move(connection));
    if (outcome != platform::ConnectOutcome::TimedOut) return SegmentConnection();
    TraceDebug("超时：%d次\n", attempt);
  }
  TraceDebug("超时退出!\n");
  return SegmentConnection();
}

int ReceiveSome(SegmentConnection& connection, char* buffer, std::size_t size, const std::atomic<int>* stop) {
  // The 5 s wait is cut into short ones so that a stop request is seen soon.
  for (int waited = 0; waited < kExchangeTimeoutMs; waited += kStopPollMs) {
    if (stop && stop->load() != 0) return 0;
    int n = connection.Receive(buffer, size, kStopPollMs);
    // A timed-out slice is not an end. Data, 0 for a closed peer, or an error goes straight back
    // to the caller.
    if (n == platform::kReceiveTimedOut) continue;
    return n;
  }
  // All 50 slices timed out, which is reported as 0, like a closed peer.
  return 0;
}

std::size_t ReceiveExactly(SegmentConnection& connection, char* buffer, std::size_t size,
                           const std::atomic<int>* stop, const std::function<void(std::int64_t)>& progress) {
  std::size_t got = 0;
  while (got < size && !(stop && stop->load() != 0)) {
    // Reads are at most 256 bytes, so 1000 bytes take at least four reads (256, 256, 256, 232),
    // each reported as it lands.
    int n = ReceiveSome(connection, buffer + got, std::min(kReceivePiece, size - got), stop);
    // A closed peer, a 5 s stall, a stop or an error ends the loop. The caller compares the
    // returned count with size.
    if (n <= 0) {
      TraceDebug("Failed recv\n");
      break;
    }
    got += static_cast<std::size_t>(n);
    if (progress) progress(n);
  }
  return got;
}

bool SleepUnlessStopped(int ms, const std::atomic<int>* stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stop && stop->load() != 0) return false;
    // Steps of at most 20 ms let a stop be seen quickly. The last step may overrun the deadline by
    // up to 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
  }
  // The flag is checked again after the deadline, so a stop set during the final step still yields
  // false.
  return !(stop && stop->load() != 0);
}

}  // namespace update
