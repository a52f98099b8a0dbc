/*
 * Opens an outbound connection on POSIX. It resolves the host, starts a non-blocking connect and
 * lets tcp_client::WaitForConnect cut the wait into poll slices, so a stop request is seen between
 * slices. Once connected, the socket goes back to blocking mode with a send time-out. *outcome is
 * written on every return path.
 */
#include "platform/tcp_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

#include "platform/tcp_client_shared.h"

namespace platform {


TcpConnection ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                         const std::atomic<int>* stop, ConnectOutcome* outcome) {
  in_addr address{};
  if (!tcp_client::ResolveIpv4(host, &address)) {
    *outcome = ConnectOutcome::Unresolved;
    return TcpConnection();
  }
  *outcome = ConnectOutcome::TimedOut;
  UniqueSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  const int fd = static_cast<int>(socket.get());
  if (fd < 0) return TcpConnection();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    return TcpConnection();
  }
  const bool writable = tcp_client::WaitForConnect(timeoutMs, stop, outcome, [fd](int sliceMs) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, sliceMs);
    // An interrupted poll counts as not ready (0), so WaitForConnect checks the stop flag and
    // deadline again instead of failing.
    return ready < 0 ? (errno == EINTR ? 0 : -1) : ready;
  });
  if (!writable) return TcpConnection();
  int error = 0;
  socklen_t length = sizeof error;
  // A refused or failed connect also makes the socket writable; SO_ERROR tells the two apart.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return TcpConnection();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // SO_SNDTIMEO takes a timeval: 1500 ms becomes {1 s, 500000 µs}.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  *outcome = ConnectOutcome::Connected;
  return TcpConnection(std::move(socket));
}

}  // namespace platform
