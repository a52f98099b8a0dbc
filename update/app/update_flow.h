#pragma once
// The run of an update on the flow's worker thread: obtain the manifest, ask
// the user, download (or reuse the package of an earlier run), verify, get the
// suite closed, install and finish; or record the user's "later" so that the
// next run can behave accordingly. Each step blocks; the worker reaches the
// windows only through FlowDialog, which posts to their thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "update/check/update_manifest.h"
#include "update/profile/product_profile.h"

namespace update {

class DownloadTask;
enum class PanelAnswer;  // update/ui/update_panel.h

// What the worker asks of the main dialog. Every call is safe on the worker
// thread: the ones that touch a window are queued to the window's thread.
class FlowDialog {
 public:
  virtual ~FlowDialog() = default;

  virtual std::uint32_t OptionBits() const = 0;
  virtual void AddOptionBits(std::uint32_t bits) = 0;
  // The window that receives the download and copy progress messages.
  virtual platform::WindowHandle ProgressWindow() const = 0;

  virtual void ShowStatusBalloon(const std::string& text) = 0;
  // The worker's manifest is final (checked or loaded) and it only reads it
  // from now on: the windows' thread takes a copy of its own.
  virtual void ManifestReady(const UpdateManifest& manifest) = 0;
  virtual void SetPanelActive() = 0;
  virtual void SetStartedFromLauncher() = 0;

  // The modeless panel: its window, the user's choice, the busy mark.
  virtual platform::WindowHandle PanelWindow() const = 0;
  virtual PanelAnswer PanelChoice() const = 0;
  virtual void SetPanelBusy(bool busy) = 0;
  // Runs the modal change-log panel on the user-interface thread and waits
  // for its result (IDOK update now, IDCANCEL later or closed).
  virtual int RunChangeLogPanel() = 0;

  // The installer's finishing and closing steps.
  virtual void MarkUpdateFinished() = 0;
  virtual void ArmFinishTimer(std::uint32_t ms) = 0;
  virtual void HideTrayIcon() = 0;

  // The user's "later" is written: a close of the panel that answered it
  // may end the process now.
  virtual void LaterRecorded() = 0;
  // Ends the run on the dialog's thread (TerminateUpdater); the worker stops
  // after the call.
  virtual void EndRun() = 0;
  // Ends the process with code 1 right after the suite was started again.
  virtual void EndAfterRelaunch() = 0;
};

// Texts of the run that the worker needs, fixed at start.
struct FlowContext {
  const ProductProfile* profile = nullptr;
  UpdateManifest* manifest = nullptr;
  std::string rawCommandLine;
  std::string appDir;  // the updater's folder, ending in '/'
  bool testMode = false;  // "/test": the marker files answer for the user
};

// The deploy file's record of the package for the next run: downloaded whole
// (finished) or not, and from which URL.
void RecordDownloadState(const ProductProfile& profile, bool finished, const std::string& url);

class UpdateFlow {
 public:
  UpdateFlow(FlowDialog& dialog, FlowContext context);
  ~UpdateFlow();
  UpdateFlow(const UpdateFlow&) = delete;
  UpdateFlow& operator=(const UpdateFlow&) = delete;

  // The whole run; returns when the run ended or the panel took it over.
  void RunUpdateFlow();

  // 1 when the server offers an update, 0 otherwise.
  int RunUpdateCheck();
  void RecordVersion(const std::string& version);
  // 1 go on, 0 the user chose later. Outputs: the recorded download state
  // ("no", "yes" or "") and URL.
  int ConfirmUpdate(std::string* doneValue, std::string* url);
  void RecordLater();
  void RecordLaterOnClose();
  // The local copy of the server's answer, unless "/noexistv5" read it.
  void SaveLocalManifest();
  // The copy and the record of a downloaded package that waits for a later run.
  void KeepDownloadForLater();
  // 1 install now, 0 stop here.
  int DownloadPackage(const std::string& doneValue, const std::string& url);
  // Screen 1 the change log, 2 the close-the-suite question: 0 later, 1 go
  // on, -1 no marker.
  int ApplyTestMarker(int screen);

 private:
  bool Has(std::uint32_t bit) const;
  void Wait(std::uint32_t ms) const;
  int Install();

  FlowDialog& dialog_;
  FlowContext context_;
  std::unique_ptr<DownloadTask> download_;
  bool answeredByMarker_ = false;  // "later" on the question came from a test marker
};

}  // namespace update
