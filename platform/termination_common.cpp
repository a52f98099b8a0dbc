// The callback of termination requests, alike on every system.
#include <functional>
#include <mutex>

#include "platform/termination.h"
#include "platform/termination_watch.h"

namespace platform {
namespace termination_detail {
namespace {

// Never destroyed: a request may arrive, and the callback run, while the
// process exits.
struct Callback {
  std::mutex lock;
  std::function<void()> function;
};

Callback& TheCallback() {
  static auto* callback = new Callback;
  return *callback;
}

}  // namespace

void RunCallback() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> g(TheCallback().lock);
    callback = TheCallback().function;
  }
  if (callback) callback();
}

}  // namespace termination_detail

void OnTerminationRequest(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> g(termination_detail::TheCallback().lock);
    termination_detail::TheCallback().function = std::move(callback);
  }
  static const bool installed = termination_detail::InstallWatch();
  (void)installed;
}

}  // namespace platform
