#include "platform/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

namespace platform {
namespace {

bool HasValue(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

int SelectPlatform() {
  if (!HasValue("DISPLAY") && !HasValue("WAYLAND_DISPLAY") && !HasValue("QT_QPA_PLATFORM")) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  return 0;
}

}  // namespace

struct Application::Impl {
  Impl(int& argc, char** argv) : platformChosen(SelectPlatform()), app(argc, argv) {}
  int platformChosen;  // runs before the QApplication reads the environment
  QApplication app;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

Application::~Application() = default;

int Application::Exec() { return impl_->app.exec(); }

void Application::Quit(int code) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Queued onto the application's thread, so any thread may end the loop.
  QMetaObject::invokeMethod(app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

bool Application::Exists() { return QCoreApplication::instance() != nullptr; }

}  // namespace platform
