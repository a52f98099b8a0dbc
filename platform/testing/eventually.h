#pragma once
// Test support: waiting for what another thread or process makes true.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace platform::testing {

// True as soon as `condition` holds; false once `limit` has passed without.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}


}  // namespace platform::testing
