#pragma once
// The process's application object: owns the Qt application that every
// message loop runs on. Create it first on the main (user-interface) thread.
#include <memory>

namespace platform {

class Application {
 public:
  // Without a configured display (no DISPLAY, WAYLAND_DISPLAY nor
  // QT_QPA_PLATFORM) the offscreen platform is chosen, so programs and tests
  // run headless. `argc`/`argv` must outlive the object.
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the main message loop until Quit; answers Quit's code.
  int Exec();
  // Ends the main message loop with `code`; callable from any thread.
  static void Quit(int code);

  static bool Exists();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
