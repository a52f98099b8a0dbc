#pragma once
// Shared pieces of the message-window tests: the application object, a
// window that records what it receives, and a way to run the message loop
// until something happened.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/message_window.h"
#include "platform/process.h"

namespace platform::testing {

inline Application& EnsureApplication() {
  static int argc = 1;
  static char name[] = "platform_window_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: windows of later tests need it until the process ends.
  static auto* app = new Application(argc, argv);
  return *app;
}

// A class name no other test process uses.
inline std::string UniqueClass(const std::string& base) {
  return base + "_" + std::to_string(CurrentProcessId());
}

struct Received {
  std::uint32_t msg;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::thread::id thread;
};

class RecordingWindow : public MessageWindow {
 public:
  using Handler = std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)>;
  explicit RecordingWindow(Handler handler = nullptr) : handler_(std::move(handler)) {}

  // Read on the window's thread only.
  std::vector<Received> got;
  std::size_t Count(std::uint32_t msg) const {
    std::size_t n = 0;
    for (const auto& r : got) n += r.msg == msg;
    return n;
  }

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    got.push_back({msg, w, l, std::this_thread::get_id()});
    if (handler_) return handler_(msg, w, l);
    return MessageWindow::WindowProc(msg, w, l);
  }

 private:
  Handler handler_;
};

// Runs this thread's message loop until `done()` holds (true) or `timeoutMs`
// passed (false).
inline bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 10000) {
  constexpr std::uintptr_t kCheck = 1, kGiveUp = 2;
  class Pump : public MessageWindow {
   public:
    explicit Pump(const std::function<bool()>& d) : done_(d) {}

   protected:
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
      if (msg == WM_TIMER && w == kCheck && done_()) EndModal(1);
      if (msg == WM_TIMER && w == kGiveUp) EndModal(0);
      return MessageWindow::WindowProc(msg, w, l);
    }

   private:
    const std::function<bool()>& done_;
  };
  if (done()) return true;
  Pump pump(done);
  pump.SetTimer(kCheck, 10);
  pump.SetTimer(kGiveUp, timeoutMs);
  return pump.RunModal() == 1;
}

}  // namespace platform::testing
