#pragma once
// The one owner of a socket: closes it when destroyed or reset. Wide enough
// for every system's socket value (64 bits on Windows); -1 is empty.
#include <cstdint>

namespace platform {

class UniqueSocket {
 public:
  using Native = std::intptr_t;

  UniqueSocket() = default;
  explicit UniqueSocket(Native socket) : socket_(socket < 0 ? -1 : socket) {}
  ~UniqueSocket() { reset(); }
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;

  Native get() const { return socket_; }
  explicit operator bool() const { return socket_ >= 0; }
  Native release() {
    Native socket = socket_;
    socket_ = -1;
    return socket;
  }
  // Closes the held socket (once) and takes `socket`.
  void reset(Native socket = -1) {
    if (socket_ >= 0) Close(socket_);
    socket_ = socket < 0 ? -1 : socket;
  }

 private:
  static void Close(Native socket);  // the system's own close

  Native socket_ = -1;
};

}  // namespace platform
