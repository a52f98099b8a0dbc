#pragma once
// What both systems' TCP clients share: their socket libraries name these
// calls alike.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "platform/tcp_client.h"

#ifdef _WIN32
#include "platform/winsock.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace platform::tcp_client {

// How often a connect looks at the caller's stop request.
inline constexpr int kStopPollMs = 50;

// A dotted IPv4 address, or the first IPv4 address the system resolves the
// name to.
inline bool ResolveIpv4(const std::string& host, in_addr* out) {
  if (::inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

inline bool Stopping(const std::atomic<int>* stop) { return stop && stop->load() != 0; }

// Waits for a connect in progress: `waitSlice(ms)` waits at most ms for the
// socket to become writable (1), not yet (0) or fails (-1). True once it is
// writable; false with *outcome Stopped when *stop is set, or unchanged when
// the time-out passes or the wait fails.
template <typename WaitSlice>
bool WaitForConnect(int timeoutMs, const std::atomic<int>* stop, ConnectOutcome* outcome, WaitSlice waitSlice) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Stopping(stop)) {
      *outcome = ConnectOutcome::Stopped;
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = waitSlice(static_cast<int>(std::min<long long>(left.count(), kStopPollMs)));
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
}

}  // namespace platform::tcp_client
