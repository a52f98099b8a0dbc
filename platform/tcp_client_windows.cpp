/*
 * Windows version of ConnectTcp. It does the same resolve, non-blocking connect and sliced wait as
 * the POSIX one, with windows::WaitSocket doing each slice and Winsock started first. The socket
 * returns to blocking mode before the connection is handed over.
 */
#include "platform/tcp_client.h"

#include <utility>

#include "platform/tcp_client_shared.h"
#include "platform/winsock.h"

namespace platform {

using windows::ToSocket;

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
  // A non-blocking connect that is under way fails with WSAEWOULDBLOCK; only other errors end the
  // attempt here.
  if (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    return TcpConnection();
  }
  const bool writable = tcp_client::WaitForConnect(
      timeoutMs, stop, outcome, [s](int sliceMs) { return windows::WaitSocket(s, true, sliceMs); });
  if (!writable) return TcpConnection();
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
    return TcpConnection();
  }
  if (!windows::SetBlocking(s, true)) return TcpConnection();
  // Winsock's send time-out is a DWORD of milliseconds, so 1500 stays 1500.
  const DWORD limit = static_cast<DWORD>(timeoutMs);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  *outcome = ConnectOutcome::Connected;
  return TcpConnection(std::move(socket));
}

}  // namespace platform
