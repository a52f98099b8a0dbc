#include "platform/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/winsock.h"

namespace platform {

namespace {

using windows::ToSocket;

constexpr int kStopPollMs = 50;

bool Resolve(const std::string& host, in_addr* out) {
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

bool SetBlocking(SOCKET socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

}  // namespace

TcpConnection ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                         const std::atomic<int>* stop, ConnectOutcome* outcome) {
  windows::EnsureWinsock();
  in_addr address{};
  if (!Resolve(host, &address)) {
    *outcome = ConnectOutcome::Unresolved;
    return TcpConnection();
  }
  *outcome = ConnectOutcome::TimedOut;
  UniqueSocket socket = windows::NewTcpSocket();
  if (!socket || !SetBlocking(ToSocket(socket.get()), false)) return TcpConnection();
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
  if (!SetBlocking(s, true)) return TcpConnection();
  const DWORD limit = static_cast<DWORD>(timeoutMs);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  *outcome = ConnectOutcome::Connected;
  return TcpConnection(std::move(socket));
}

}  // namespace platform
