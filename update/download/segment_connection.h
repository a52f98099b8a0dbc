#pragma once
// Connection set-up and receives shared by the HTTP and FTP exchanges: every
// wait is bounded and gives way to the job's stop flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/tcp_socket.h"

namespace update {

inline constexpr int kExchangeTimeoutMs = 5000;

// One try of at most 5 s; traces the time-out as the engine does. Invalid on
// failure (unresolved host, time-out, stop).
platform::TcpConnection ConnectWithTime(const std::string& host, std::uint16_t port,
                                        const std::atomic<int>* stop);

// One receive of at most `size` bytes, waiting at most 5 s: the count, 0 when
// the peer closed, the time ran out or the stop flag was set, -1 on error.
int ReceiveSome(platform::TcpConnection& connection, char* buffer, std::size_t size,
                const std::atomic<int>* stop);

// Receives exactly `size` bytes in pieces of at most 256 (so progress moves
// smoothly), reporting each piece to `progress`. Answers how many arrived;
// fewer when the peer closed, stalled for 5 s or the stop flag was set.
std::size_t ReceiveExactly(platform::TcpConnection& connection, char* buffer, std::size_t size,
                           const std::atomic<int>* stop, const std::function<void(std::int64_t)>& progress);

// Sleeps `ms`, returning early (false) when the stop flag is set.
bool SleepUnlessStopped(int ms, const std::atomic<int>* stop);

}  // namespace update
