/*
 * The updater's main window. It creates the tray icon and the update panel, starts UpdateFlow on a
 * worker thread, and is the dialog that flow calls back into. Callbacks from the worker are mostly
 * queued with RunOnWindowThread, so window, tray and panel changes happen on the window thread.
 * Second-instance hand-overs, exit requests, progress and timers arrive through WindowProc. Exit
 * goes through OnExitRequest, which may wait for the worker to record a "later" answer, and then
 * EndProcess, which detaches the worker and ends the process.
 */
#include "update/app/main_dialog.h"

#include <ctime>
#include <future>

#include "base/ini.h"
#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/file_tree.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "update/app/update_app.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/check/statistics.h"
#include "update/check/update_manifest.h"
#include "update/download/p2p_progress.h"
#include "update/download/progress_report.h"
#include "update/install/incremental_update.h"
#include "update/profile/product_profile.h"
#include "update/ui/change_log_links.h"
#include "update/ui/html_ctrl.h"
#include "update/ui/tray_icon.h"
#include "update/ui/tray_resources.h"
#include "update/ui/update_panel.h"

namespace update {
namespace {

void CreateFolderOf(const std::string& path) {
  // The folder is the part up to and including the last '/'. Example: "a/b/c.dat" gives "a/b/"; a
  // path without '/' gives an empty folder, and nothing is created.
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  if (!folder.empty()) platform::CreateFolders(folder);
}

// The change-log view over the panel's placeholder; links to downloads and
// previews go to the desktop's browser.
class HtmlChangeLogView : public ChangeLogView {
 public:
  bool Create(platform::Dialog& panel, int placeholderId) {
    html_.SetLinkHandler(&OpenChangeLogLink);
    // A false result makes the panel's view factory return null.
    return html_.CreateFromStatic(placeholderId, &panel) != 0;
  }
  bool Navigate(const std::string& path) override {
    html_.Navigate(path);
    return true;
  }
  void Show(bool shown) override {
    // The view may not exist when creation failed.
    if (html_.view()) html_.view()->SetVisible(shown);
  }

 private:
  CHtmlCtrl html_;
};

// "showtime" of the update deploy file: when the user last answered the panel.
void RecordShowTime(const ProductProfile& profile) {
  CreateFolderOf(profile.updateDeployFile);
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  ini::WriteString(profile.updateDeployFile, "update", "showtime", stamp);
}

}  // namespace

// The dialog sees a tray event before the icon's own menu handling does.
class CUpdateMainDlg::MainTrayIcon : public CTrayIcon {
 public:
  explicit MainTrayIcon(CUpdateMainDlg& dialog) : CTrayIcon(IDR_TRAYICON), dialog_(dialog) {}
  // The dialog sees the event first; the base class still handles it afterwards.
  int OnTrayNotification(std::uintptr_t id, std::intptr_t event) override {
    dialog_.OnTrayEvent(id, event);
    return CTrayIcon::OnTrayNotification(id, event);
  }

 private:
  CUpdateMainDlg& dialog_;
};

// Merges a second instance's flags into this run's. Example: own silent|P2P and other FromLauncher
// leave silence and give P2P|FromLauncher; own 0 and other P2P|FromLauncher give FromLauncher
// alone. P2P already in ownFlags is kept in either case.
SecondInstanceHandOver HandOverFromSecondInstance(std::uint32_t ownFlags,
                                                  std::uint32_t otherFlags) {
  SecondInstanceHandOver result;
  result.flags = ownFlags;
  // A silent second instance changes nothing.
  if (otherFlags & kOptSilent) {
    result.ignored = true;
    return result;
  }
  if (ownFlags & kOptSilent) {
    result.leavesSilent = true;
    result.flags &= ~static_cast<std::uint32_t>(kOptSilent);
  }
  if (otherFlags & kOptFromLauncher) result.flags |= kOptFromLauncher;
  // A launcher-started run installs from the local copy; it never downloads.
  if ((otherFlags & kOptP2P) && !(result.flags & kOptFromLauncher)) result.flags |= kOptP2P;
  if (otherFlags & kOptFileMissing) result.flags |= kOptFileMissing;
  return result;
}

CUpdateMainDlg::CUpdateMainDlg(OptionFlags options) : state_(options) {}

CUpdateMainDlg::~CUpdateMainDlg() {
  // After EndProcess has detached the worker, it is no longer joinable and this join is skipped.
  if (worker_.joinable()) worker_.join();
}

int CUpdateMainDlg::DoModal() {
  // The worker starts inside OnInitDialog, before the modal loop runs.
  OnInitDialog();
  return RunModal();
}

void CUpdateMainDlg::OnInitDialog() {
  const ProductProfile* profile = GetProductProfile();
  // The download and the P2P library need their folders; errors show later.
  CreateFolderOf(profile->downloadFolder);
  CreateFolderOf(profile->p2pLibraryPath);
  CreateWindows();

  if (!Publish(kMainWindowClass)) Log("主窗口类名发布失败：", kMainWindowClass);

  FlowContext context;
  context.profile = profile;
  context.manifest = &GetUpdateManifest();
  context.rawCommandLine = RawCommandLine();
  context.appDir = GetAppDir();
  context.testMode = TestMarkersEnabled();
  // flow_ is set before the thread starts, so the lambda finds it.
  flow_ = std::make_unique<UpdateFlow>(*this, std::move(context));
  worker_ = std::thread([this] { flow_->RunUpdateFlow(); });
}

void CUpdateMainDlg::CreateWindows() {
  const ProductProfile* profile = GetProductProfile();
  // A silent run has no tray icon until a second instance lifts the silence.
  if (!state_.Has(kOptSilent)) CreateTrayIcon();

  PanelEnvironment env;
  env.owner = handle();
  env.profile = profile;
  // The panel reads manifest_ through this pointer; ManifestReady fills it on the window thread.
  env.manifest = &manifest_;
  // The bits are read at call time, so options changed later are seen.
  env.optionBits = [this] { return state_.options().bits; };
  env.testMode = TestMarkersEnabled();
  env.appDir = GetAppDir();
  env.createChangeLogView = [](platform::Dialog& panel, int placeholderId) -> std::unique_ptr<ChangeLogView> {
    auto view = std::make_unique<HtmlChangeLogView>();
    if (!view->Create(panel, placeholderId)) return nullptr;
    return view;
  };
  // The profile is captured by pointer, and the profile it points to must outlive the panel.
  env.recordShowTime = [profile] { RecordShowTime(*profile); };
  env.statisticsPoint = &CountStatisticsPoint;
  // Pictures of every screen, for the demo and for people who document it.
  env.pictureFolder = platform::EnvironmentValue("LUMITRACK_PANEL_PICTURES");
  panel_ = std::make_unique<CUpdatePanel>(env, true);
  panel_->Create();
  panelActive_ = false;
}

void CUpdateMainDlg::CreateTrayIcon() {
  // Calling again does nothing while an icon object exists.
  if (tray_) return;
  tray_ = std::make_unique<MainTrayIcon>(*this);
  tray_->SetNotificationWnd(handle(), UM_TRAY_NOTIFY);
  tray_->SetIcon(IDI_TRAYICON);
}

void CUpdateMainDlg::RemoveTrayIcon() {
  // Only the icon is removed; tray_ stays set, so a later CreateTrayIcon does nothing.
  if (tray_) tray_->RemoveIcon();
}

std::intptr_t CUpdateMainDlg::WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  switch (msg) {
    case UM_UPDATE_COMMAND:
      OnCommand(wParam, lParam);
      return 0;
    case UM_TRAY_NOTIFY:
      return 0;  // seen through the tray icon's hook
    case UM_P2P_PROGRESS:
      OnP2PProgress(wParam, lParam);
      return 0;
    case UM_SEGMENT_PROGRESS:
      OnSegmentProgress(wParam);
      return 0;
    case UM_SIMPLE_PROGRESS:
      OnSimpleProgress(wParam, lParam);
      return 0;
    case platform::WM_TIMER:
      OnTimer(wParam);
      return 0;
    case platform::WM_COMMAND:
      OnMenuCommand(platform::CommandId(wParam));
      return 0;
    case platform::WM_CLOSE:
      // Closing the dialog is its cancel operation: the normal end of a run.
      TerminateUpdater();
    default:
      return MessageWindow::WindowProc(msg, wParam, lParam);
  }
}

void CUpdateMainDlg::OnCommand(std::uintptr_t code, std::intptr_t arg) {
  switch (code) {
    case CMD_SECOND_INSTANCE:
      OnSecondInstance(static_cast<std::uint32_t>(arg));
      return;
    case CMD_MAIN_WINDOW:
      state_.suiteMainWindow = static_cast<std::uint64_t>(arg);
      return;
    case CMD_EXIT_REQUEST:
      OnExitRequest(arg);
      return;
    case CMD_SHOW_FROM_TRAY:
      // The hover is armed before a simulated left click on the tray icon shows the window.
      hoverArmed_ = true;
      OnTrayEvent(IDR_TRAYICON, platform::WM_LBUTTONDOWN);
      return;
    case CMD_HIDE_BALLOON:
      HideBalloon();
      return;
    case CMD_UPDATING_NOTICE:
      Log("接收到UPDATEING消息，显示为您更新，请稍等");
      ShowStatusBalloonNow(LanguagePack::Instance().Formatted(Update1003));
      return;
    default:
      return;
  }
}

void CUpdateMainDlg::OnSecondInstance(std::uint32_t otherFlags) {
  SecondInstanceHandOver handOver = HandOverFromSecondInstance(state_.options().bits, otherFlags);
  if (handOver.ignored) return;
  // The tray icon must exist before silence is cleared, because silent runs create none.
  if (handOver.leavesSilent) {
    CreateTrayIcon();
    state_.ClearOptions(kOptSilent);
    Log("第一实例存在silent参数,第二实例创建,启动气泡提示");
  }
  // The window is shown as if the tray icon had been clicked, and the merged flags are applied
  // afterwards.
  hoverArmed_ = true;
  OnTrayEvent(IDR_TRAYICON, platform::WM_LBUTTONDOWN);
  state_.SetOptions(handOver.flags);
}

void CUpdateMainDlg::OnExitRequest(std::intptr_t screen) {
  const ProductProfile* profile = GetProductProfile();
  // An installation is running: it must not be cut off by a closed window.
  if (platform::NamedMutex::Open(profile->edition->installingMutexName)) return;
  // The worker is recording the user's "later" given on this screen; the run
  // ends once that is written.
  if (AnsweredLaterOn(screen) && !laterRecorded_) {
    // LaterRecorded replays this request once the answer has been written.
    pendingExitScreen_ = screen;
    return;
  }

  RemoveTrayIcon();
  if (screen != kScreenChangeLog && screen != kScreenQuestion) {
    // The next run resumes this download without asking.
    RecordDownloadState(*profile, false, manifest_.downloadUrl);
  }
  // The peer download is not stopped when the exit comes from the change-log screen.
  if (state_.Has(kOptP2P) && screen != kScreenChangeLog) StopPeerDownloadBounded();
  Log("P2P结束程序exit");
  EndProcess(1);
}

bool CUpdateMainDlg::AnsweredLaterOn(std::intptr_t screen) const {
  // The flag outlives the change-log panel; while the panel is open, its live choice is read
  // instead.
  if (screen == kScreenChangeLog)
    return changeLogAnsweredLater_ || (changeLogPanel_ && changeLogPanel_->choice() == PanelAnswer::Later);
  if (screen == kScreenQuestion) return panel_ && panel_->choice() == PanelAnswer::Later;
  return false;
}

void CUpdateMainDlg::LaterRecorded() {
  // Both fields are touched on the window thread only, where OnExitRequest also runs.
  platform::RunOnWindowThread(handle(), [this] {
    laterRecorded_ = true;
    // laterRecorded_ is now true, so the replayed request goes on to end the run.
    if (pendingExitScreen_) OnExitRequest(*pendingExitScreen_);
  });
}

// FlowDialog ------------------------------------------------------------

void CUpdateMainDlg::ShowStatusBalloon(const std::string& text) {
  platform::RunOnWindowThread(handle(), [this, text] { ShowStatusBalloonNow(text); });
}

void CUpdateMainDlg::ManifestReady(const UpdateManifest& manifest) {
  // A copy is captured because the caller's manifest may be gone before the window thread runs.
  platform::RunOnWindowThread(handle(), [this, copy = manifest] { manifest_ = copy; });
}

void CUpdateMainDlg::SetStartedFromLauncher() {
  platform::RunOnWindowThread(handle(), [this] {
    if (tray_) tray_->SetStartedFromLauncher(true);
  });
}

platform::WindowHandle CUpdateMainDlg::PanelWindow() const { return panel_ ? panel_->handle() : 0; }

PanelAnswer CUpdateMainDlg::PanelChoice() const { return panel_ ? panel_->choice() : PanelAnswer::None; }

void CUpdateMainDlg::SetPanelBusy(bool busy) {
  if (panel_) panel_->SetBusy(busy);
}

// Called from the worker, this blocks on the future until the modal panel closes on the window
// thread, and returns IDCANCEL when the call cannot be queued. The promise lives on this frame,
// which stays alive while result.get() waits.
int CUpdateMainDlg::RunChangeLogPanel() {
  std::promise<int> answered;
  std::future<int> result = answered.get_future();
  const bool queued = platform::RunOnWindowThread(handle(), [this, &answered] {
    CUpdatePanel changeLog(panel_->environment(), false);
    // The pointer refers to the stack panel only during DoModal, so that AnsweredLaterOn can read
    // its choice.
    changeLogPanel_ = &changeLog;
    const int code = changeLog.DoModal();
    changeLogPanel_ = nullptr;
    // Cancelling the change log counts as answering "later".
    if (code == platform::IDCANCEL) changeLogAnsweredLater_ = true;
    changeLog.Destroy();
    answered.set_value(code);
  });
  if (!queued) return platform::IDCANCEL;
  return result.get();
}

void CUpdateMainDlg::MarkUpdateFinished() {
  // The flag is set on the calling thread; only the hiding is queued.
  updateFinished_ = true;
  platform::RunOnWindowThread(handle(), [this] {
    if (panel_) panel_->ShowWindow(platform::DialogShow::Hide);
  });
}

void CUpdateMainDlg::ArmFinishTimer(std::uint32_t ms) {
  platform::RunOnWindowThread(handle(), [this, ms] { SetTimer(kFinishTimer, ms); });
}

void CUpdateMainDlg::HideTrayIcon() {
  platform::RunOnWindowThread(handle(), [this] { RemoveTrayIcon(); });
}

// The posted WM_CLOSE reaches WindowProc, which terminates the updater.
void CUpdateMainDlg::EndRun() { platform::PostMessage(handle(), platform::WM_CLOSE, 0, 0); }

void CUpdateMainDlg::EndAfterRelaunch() {
  platform::RunOnWindowThread(handle(), [this] {
    RemoveTrayIcon();
    // The exit code is 1, the same as an ordinary end of a run.
    EndProcess(1);
  });
}

void CUpdateMainDlg::EndProcess(std::uint32_t code) {
  // The process's end releases the worker; joining could wait for good.
  if (worker_.joinable()) worker_.detach();
  platform::ExitProcessNow(code);
}

}  // namespace update
