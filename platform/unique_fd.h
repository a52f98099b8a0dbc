#pragma once
// The one owner of a file descriptor: closes it when destroyed or reset, and
// never closes -1. Move-only, so a descriptor has exactly one owner at a time.
namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (once: a close is never retried, since the
  // number may already be reused) and takes `fd`.
  void reset(int fd = -1);
  // Closes now and says whether the system took it: a write to some file
  // systems fails only here.
  bool close();

 private:
  int fd_ = -1;
};

}  // namespace platform
