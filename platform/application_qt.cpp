#include "platform/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdlib>

#include "platform/queued_handover.h"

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

// Ends the main loop on the application's thread with the code a Quit
// request carries.
class QuitReceiver : public QObject {
 public:
  struct Request : QEvent {
    explicit Request(int c) : QEvent(RequestType()), code(c) {}
    int code;
  };

 protected:
  bool event(QEvent* e) override {
    queued_handover::TakeQueued(this);
    if (e->type() != RequestType()) return QObject::event(e);
    QCoreApplication::exit(static_cast<Request*>(e)->code);
    return true;
  }

 private:
  static QEvent::Type RequestType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
};

// The live application's receiver, for Quit from any thread.
std::atomic<QuitReceiver*> g_quitReceiver{nullptr};

}  // namespace

struct Application::Impl {
  Impl(int& argc, char** argv) : platformChosen(SelectPlatform()), app(argc, argv) {
    g_quitReceiver = &quitReceiver;
  }
  ~Impl() { g_quitReceiver = nullptr; }
  int platformChosen;  // runs before the QApplication reads the environment
  QApplication app;
  QuitReceiver quitReceiver;  // on the application's thread, after the application
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

Application::~Application() = default;

int Application::Exec() { return impl_->app.exec(); }

void Application::Quit(int code) {
  QuitReceiver* receiver = g_quitReceiver.load();
  if (!receiver) return;
  // Queued onto the application's thread, so any thread may end the loop.
  auto* request = new QuitReceiver::Request(code);
  queued_handover::MarkQueued(receiver);
  QCoreApplication::postEvent(receiver, request);
}

bool Application::Exists() { return QCoreApplication::instance() != nullptr; }

}  // namespace platform
