// Test helper: a window published under a class name that prints every
// message it receives, one line each, and ends when it is closed.
//   win_window <class> [listen]
// Prints "ready <handle>", then "msg <msg> <wParam> <lParam>" per message and
// "copydata <wParam> <dwData> <cbData> <sum>" for WM_COPYDATA, whose answer is
// cbData * 3 + dwData. With "listen", a termination request prints
// "termination requested" and closes the window, as a program's exit path.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/application.h"
#include "platform/message_window.h"
#include "platform/termination.h"

namespace {

class PrintingWindow : public platform::MessageWindow {
 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    if (msg == platform::WM_COPYDATA) {
      const auto* cds = reinterpret_cast<const platform::CopyDataStruct*>(l);
      std::uint64_t sum = 0;
      const auto* bytes = static_cast<const unsigned char*>(cds->lpData);
      for (std::uint32_t i = 0; i < cds->cbData; ++i) sum = sum * 31 + bytes[i];
      std::printf("copydata %" PRIuPTR " %" PRIuPTR " %u %" PRIu64 "\n", w, cds->dwData,
                  cds->cbData, sum);
      std::fflush(stdout);
      return static_cast<std::intptr_t>(cds->cbData) * 3 + static_cast<std::intptr_t>(cds->dwData);
    }
    std::printf("msg %u %" PRIuPTR " %" PRIdPTR "\n", msg, w, l);
    std::fflush(stdout);
    if (msg == platform::WM_DESTROY) platform::Application::Quit(0);
    return MessageWindow::WindowProc(msg, w, l);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool listen = argc == 3 && std::string(argv[2]) == "listen";
  if (argc != 2 && !listen) {
    std::fprintf(stderr, "usage: win_window <class> [listen]\n");
    return 2;
  }
  platform::Application app(argc, argv);
  PrintingWindow window;
  if (!window.Publish(argv[1])) {
    std::printf("taken\n");
    return 1;
  }
  if (listen) {
    const platform::WindowHandle handle = window.handle();
    platform::OnTerminationRequest([handle] {
      std::printf("termination requested\n");
      std::fflush(stdout);
      platform::PostMessage(handle, platform::WM_CLOSE, 0, 0);
    });
  }
  std::printf("ready %" PRIu64 "\n", window.handle());
  std::fflush(stdout);
  return app.Exec();
}
