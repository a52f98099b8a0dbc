#pragma once
// A loopback port that was free a moment ago, for peers (nginx, servers) that
// must be told their port.
#include <cstdint>
#include <random>

#include "platform/tcp_socket.h"

namespace platform::testing {

inline std::uint16_t FreeLoopbackPort() {
  std::random_device entropy;
  std::mt19937 pick(entropy());
  for (int i = 0; i < 200; ++i) {
    auto port = static_cast<std::uint16_t>(20000 + pick() % 40000);
    platform::TcpListener probe;
    if (probe.Listen(port, 1)) return port;
  }
  return 0;
}

}  // namespace platform::testing
