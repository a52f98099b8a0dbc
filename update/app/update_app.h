#pragma once
// The updater's process shell: start-up, one updater per suite edition with
// the hand-over of a second start to the running one, and the ways a run ends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Application;
class NamedMutex;
}  // namespace platform

namespace update {

class CUpdateMainDlg;

// The command line after the program's name, as received, and lower-cased
// (every switch test is a substring search in the lower-cased text).
const std::string& RawCommandLine();
const std::string& LowerCommandLine();
// "/test" on the command line: the marker files in "updateTest" answer for the user.
bool TestMarkersEnabled();

// The "/mainwnd" value of a lower-cased command line: the text between
// "/mainwnd" and the next ";" must hold "=", the value is the number after
// it. Nothing without the ";" or the "=".
std::optional<std::intptr_t> FindMainWindowValue(const std::string& lowerCommandLine);

// The running main dialog, or null before it exists; for its own thread.
CUpdateMainDlg* MainDialog();

// The updater process: runs start-up, the main dialog and the end of a run.
class CUpdateApp {
 public:
  // `argc`/`argv` must outlive the object.
  CUpdateApp(int& argc, char** argv);
  ~CUpdateApp();
  CUpdateApp(const CUpdateApp&) = delete;
  CUpdateApp& operator=(const CUpdateApp&) = delete;

  // Runs start-up and the hidden main dialog. A run normally ends inside the
  // dialog; false when start-up failed, true when the dialog's loop returned.
  bool InitInstance();

 private:
  int& argc_;
  char** argv_;
  std::unique_ptr<platform::Application> application_;
  // Held, never closed, for the life of the process.
  std::unique_ptr<platform::NamedMutex> instanceMutex_;
};

// The normal end of every run, on the main dialog's thread (a request to end
// from outside posts WM_CLOSE to the dialog; before the dialog exists it ends
// the run directly): stops the peer-to-peer transfer when it may have run,
// cleans the download folder unless a package waits for a later run, removes
// the tray icon and exits with code 1.
[[noreturn]] void TerminateUpdater();

// Deletes the local manifest copy, the download folder and the update folder,
// retrying; failures are logged and never stop the caller.
void CleanDownloadFiles();

// Stops and ends the peer-to-peer library when it was loaded in this run.
int StopPeerDownload();

// StopPeerDownload on a thread of its own, waited for at most 30 s so that a
// hanging library cannot keep the process alive.
void StopPeerDownloadBounded();

}  // namespace update
