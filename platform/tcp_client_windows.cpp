#include "platform/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/tcp_client_shared.h"
#include "platform/winsock.h"

namespace platform {

namespace {

using windows::ToSocket;
using tcp_client::kStopPollMs;
using tcp_client::Stopping;

}  // namespace

TcpConnection ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                         const std::atomic<int>* stop, ConnectOutcome* outcome) {
  windows::EnsureWinsock();
  in_addr address{};
  if (!tcp_client::ResolveIpv4(host, &address)) {
    *outcome = ConnectOutcome::Unresolved;
    return TcpConnection();
  }
  *outcome = ConnectOutcome::TimedOut;
  UniqueSocket socket = windows::NewTcpSocket();
  if (!socket || !windows::SetBlocking(ToSocket(socket.get()), false)) return TcpConnection();
  const SOCKET s = ToSocket(socket.get());
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  if (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    return TcpConnection();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Stopping(stop)) {
      *outcome = ConnectOutcome::Stopped;
      return TcpConnection();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return TcpConnection();
    const int ready = windows::WaitSocket(s, true, static_cast<int>(std::min<long long>(left.count(), kStopPollMs)));
    if (ready < 0) return TcpConnection();
    if (ready > 0) break;
  }
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
    return TcpConnection();
  }
  if (!windows::SetBlocking(s, true)) return TcpConnection();
  const DWORD limit = static_cast<DWORD>(timeoutMs);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  *outcome = ConnectOutcome::Connected;
  return TcpConnection(std::move(socket));
}

}  // namespace platform
