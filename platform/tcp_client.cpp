#include "platform/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/socket_native.h"

namespace platform {
namespace {

// How often a connect looks at the caller's stop request.
constexpr int kStopPollMs = 50;

// A dotted IPv4 address, or the first IPv4 address the system resolves the
// name to.
bool ResolveIpv4(const std::string& host, in_addr* out) {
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

bool Stopping(const std::atomic<int>* stop) { return stop && stop->load() != 0; }

// Waits for a connect in progress. True once the socket is writable; false
// with *outcome Stopped when *stop is set, or unchanged when the time-out
// passes or the wait fails.
bool WaitForConnect(sockets::Handle socket, int timeoutMs, const std::atomic<int>* stop, ConnectOutcome* outcome) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Stopping(stop)) {
      *outcome = ConnectOutcome::Stopped;
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = sockets::WaitWritable(socket, static_cast<int>(std::min<long long>(left.count(), kStopPollMs)));
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
}

}  // namespace

TcpConnection ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                         const std::atomic<int>* stop, ConnectOutcome* outcome) {
  sockets::Start();
  in_addr address{};
  if (!ResolveIpv4(host, &address)) {
    *outcome = ConnectOutcome::Unresolved;
    return TcpConnection();
  }
  *outcome = ConnectOutcome::TimedOut;
  UniqueSocket socket = sockets::NewTcpSocket(false);
  if (!socket) return TcpConnection();
  const sockets::Handle handle = sockets::HandleOf(socket);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
      sockets::LastError() != sockets::kErrors.connectUnderWay) {
    return TcpConnection();
  }
  if (!WaitForConnect(handle, timeoutMs, stop, outcome)) return TcpConnection();
  int error = 0;
  sockets::AddressLength length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
    return TcpConnection();
  }
  if (!sockets::SetBlocking(handle, true)) return TcpConnection();
  sockets::SetSendTimeout(handle, timeoutMs);
  *outcome = ConnectOutcome::Connected;
  return TcpConnection(std::move(socket));
}

}  // namespace platform
