#pragma once
// What both systems' TCP clients share: their socket libraries name these
// calls alike.
#include <atomic>
#include <string>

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

}  // namespace platform::tcp_client
