// Shows the updater's tray icon and says what became of it, for tests that
// run it under a real tray host. Standard input: "remove", "show", "quit"
// (end of input quits too). Standard output: one line per change,
// "host: available" / "host: none" and "icon: in host" / "icon: recorded" /
// "icon: none".
#include <iostream>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/message_window.h"
#include "platform/tray.h"
#include "update/ui/tray_icon.h"
#include "update/ui/tray_resources.h"

namespace {

constexpr std::uintptr_t kLookTimer = 1;
constexpr std::uint32_t kLookMs = 50;

class ProbeWindow : public platform::MessageWindow {
 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    if (msg == platform::WM_TIMER && w == kLookTimer) Look();
    return MessageWindow::WindowProc(msg, w, l);
  }

 private:
  void Look() {
    Say(platform::TrayHostAvailable() ? "host: available" : "host: none", &host_);
    std::string icon = "icon: none";
    for (const auto& s : platform::CurrentTrayIcons())
      if (s.window == handle()) icon = s.inTrayHost ? "icon: in host" : "icon: recorded";
    Say(icon, &icon_);
  }
  static void Say(const std::string& now, std::string* last) {
    if (now == *last) return;
    *last = now;
    std::cout << now << std::endl;
  }
  std::string host_, icon_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::Application app(argc, argv);
  ProbeWindow window;
  update::CTrayIcon tray(update::IDR_TRAYICON);
  tray.SetNotificationWnd(window.handle(), update::UM_TRAY_NOTIFY);
  tray.SetIcon(update::IDI_TRAYICON);
  window.SetTimer(kLookTimer, kLookMs);
  // Commands come from another thread, as a worker's would.
  std::thread commands([&tray] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "remove") tray.RemoveIcon();
      if (line == "show") tray.SetIcon(update::IDI_TRAYICON);
      if (line == "quit") break;
    }
    platform::Application::Quit(0);
  });
  int code = app.Exec();
  commands.join();
  return code;
}
