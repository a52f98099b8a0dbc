#pragma once
// Cuts a string in a caller's buffer for the length of one scope, so the
// parser can use C string functions without copying and still hand the buffer
// back exactly as it received it.

namespace webbridge {

class CInsertTempZero {
 public:
  explicit CInsertTempZero(char* position) : position_(position), saved_(*position) {
    *position_ = '\0';
  }
  virtual ~CInsertTempZero() { *position_ = saved_; }

  CInsertTempZero(const CInsertTempZero&) = delete;
  CInsertTempZero& operator=(const CInsertTempZero&) = delete;

 private:
  char* position_;
  char saved_;
};

}  // namespace webbridge
