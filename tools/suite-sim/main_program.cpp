// The suite's main program: holds the suite's instance mutex while it runs,
// shows its helper window to the updater, and closes when the updater asks.
#include <algorithm>

#include "platform/application.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "tools/suite-sim/roles.h"

namespace suite_sim {

namespace {

// Timer ids, which arrive as wParam of WM_TIMER and are told apart in OnTimer.
enum Timer : std::uintptr_t { kPollTimer = 1, kPostTimer = 2, kRunTimer = 3 };

class SuiteWindow : public platform::MessageWindow {
 public:
  explicit SuiteWindow(Invocation& run) : run_(run) {}

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (msg == platform::WM_TIMER) {
      OnTimer(wParam);
      return 0;
    }
    // Any application-defined message, such as one from the updater, is recorded with its wParam
    // and lParam and answered with 0.
    if (msg >= platform::WM_USER) {
      run_.record.Event("received " + std::to_string(msg), {},
                        {{"wParam", static_cast<std::int64_t>(wParam)}, {"lParam", lParam}});
      return 0;
    }
    return MessageWindow::WindowProc(msg, wParam, lParam);
  }

 private:
  void OnTimer(std::uintptr_t id) {
    // Checked every kPollMs. The timer keeps running, so while the mutex is ignored the check
    // repeats, but ignored_ records it only once.
    if (id == kPollTimer && platform::NamedMutex::Exists(run_.kind.edition->updateCloseMutex)) {
      if (!run_.control.ignoreCloseMutex) return Close("closing: update-close mutex");
      if (!ignored_) run_.record.Event("ignoring: update-close mutex");
      ignored_ = true;
    } else if (id == kPostTimer) {
      // Killed first, so the notice is posted at most once.
      KillTimer(kPostTimer);
      platform::WindowHandle updater = platform::FindWindowByClass(kUpdaterWindowClass);
      if (updater && platform::PostMessage(updater, kUpdateCommand, kUpdatingNotice, 0))
        run_.record.Event("posted 1399");
      else
        run_.record.Event("updater window not found");
    } else if (id == kRunTimer) {
      Close("closing: run time over");
    }
  }

  void Close(const std::string& why) {
    // closing_ makes sure only the first reason is recorded and Quit is called once, even if the
    // run timer and the mutex both fire.
    if (closing_) return;
    closing_ = true;
    run_.record.Event(why);
    platform::Application::Quit(run_.control.exitCode);
  }

  Invocation& run_;
  bool ignored_ = false;
  bool closing_ = false;
};

}  // namespace

int RunMainProgram(Invocation& run) {
  const Edition& edition = *run.kind.edition;
  bool existed = false;
  auto instance = platform::NamedMutex::Create(edition.suiteInstanceMutex, true, &existed);
  // Failing to create the mutex, or finding it already there, counts as another main program
  // running; this one records that and exits without a window.
  if (!instance || existed) {
    run.record.Event("already running");
    return Exit(run, run.control.exitCode);
  }
  // The updater also recognises a running main program by this one.
  std::unique_ptr<platform::NamedMutex> runningMark;
  // Editions with an empty name here, such as 7 and 5, skip this mark.
  if (*edition.suiteRunningMutex)
    runningMark = platform::NamedMutex::Create(edition.suiteRunningMutex, true, &existed);

  platform::Application app(run.argc, run.argv);
  SuiteWindow window(run);
  // A taken window class is only recorded; the program still runs.
  if (!window.Publish(edition.suiteWindowClass)) run.record.Event("window class taken");
  window.SetTimer(kPollTimer, kPollMs);
  if (run.control.post1399AfterMs)
    window.SetTimer(kPostTimer, static_cast<std::uint32_t>(std::max(1, *run.control.post1399AfterMs)));
  if (run.control.runMs)
    window.SetTimer(kRunTimer, static_cast<std::uint32_t>(std::max(1, *run.control.runMs)));
  // Returns once the application is quit, for instance by Close.
  int code = app.Exec();
  window.Destroy();
  return Exit(run, code);
}

}  // namespace suite_sim
