#pragma once
// An object made on first use that is never destroyed: threads, signal
// handlers and exit handlers may still reach it while the process exits and
// static objects go away.
namespace platform {

template <typename T>
T& NeverDestroyed() {
  static T* object = new T;
  return *object;
}

}  // namespace platform
