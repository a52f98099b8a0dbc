#pragma once
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"

namespace update::testing {

// An update server that takes the check's connection and never answers: the
// flow waits in its check, so a run stays up for as long as a test needs it.
class SilentUpdateServer {
 public:
  SilentUpdateServer() {
    std::random_device random;
    for (int i = 0; i < 200 && !listener_.listening(); ++i)
      listener_.Listen(static_cast<std::uint16_t>(20000 + random() % 40000), 16);
    accepting_ = std::thread([this] {
      for (;;) {
        platform::TcpConnection connection = listener_.Accept();
        if (!connection.valid()) return;
        held_.push_back(std::move(connection));
      }
    });
  }
  ~SilentUpdateServer() {
    listener_.Shutdown();
    accepting_.join();
  }

  // Points every edition's updater in `folder` at this server.
  void ServeUpdatersIn(const std::string& folder) const {
    std::ofstream ini(folder + "Servers.ini", std::ios::binary);
    for (const char* edition : {"1", "2", "11"})
      ini << "[" << edition << "]\r\nUpdateServer=http://127.0.0.1:" << listener_.port() << "\r\n";
  }

 private:
  platform::TcpListener listener_;
  std::vector<platform::TcpConnection> held_;  // the accepting thread's only
  std::thread accepting_;
};

}  // namespace update::testing
