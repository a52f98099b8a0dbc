#pragma once
// Outbound TCP connections for clients that must give up on a slow peer and
// on the caller's request to stop.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/tcp_socket.h"

namespace platform {

enum class ConnectOutcome {
  Connected,
  Unresolved,  // the host is neither a dotted address nor a name the system resolves
  TimedOut,    // no connection within the time-out (or refused: the peer was not there)
  Stopped,     // *stop became non-zero while waiting
};

// Connects to host:port (a dotted IPv4 address, or a name resolved by the
// system, first IPv4 address). Waits at most timeoutMs, looking at *stop (when
// given) every few milliseconds. The connection's sends and receives then
// block, sends at most timeoutMs.
TcpConnection ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                         const std::atomic<int>* stop, ConnectOutcome* outcome);

}  // namespace platform
