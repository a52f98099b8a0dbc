/*
 * Drives the updater's panel dialog: its controls and texts, which screen shows, its progress bar,
 * the change-log page and the user's answer. Commands arrive in WindowProc as UM_UPDATE_COMMAND
 * and pass through OnCommand to Show and ShowScreen, which pick controls and language-pack texts
 * from the kScreenLayouts and kScreenTexts tables; button clicks go through OnButton. Two timers
 * run: one writes and opens the change-log page shortly after OnInitDialog, and one ticks a fake
 * progress bar while that screen shows. The answer is kept in choice_, and OnCancel reports the
 * closing to env_.owner by posting CMD_EXIT_REQUEST with the current screen unless busy_ is set.
 */
#include "update/ui/update_panel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "base/codepage.h"
#include "platform/file_io.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/check/statistics.h"
#include "update/check/update_manifest.h"
#include "update/profile/option_flags.h"
#include "update/profile/product_profile.h"
#include "update/ui/panel_template.h"
#include "update/ui/write_text_file.h"

namespace update {
namespace {

// Timer ids; WindowProc tells the two timers apart by them.
constexpr std::uintptr_t kChangeLogTimer = 1;
constexpr std::uint32_t kChangeLogDelayMs = 100;
constexpr std::uintptr_t kFakeProgressTimer = 2;
// The fake tick period. The slower one applies when the kOptUpdateToV5 option is set.
constexpr std::uint32_t kFakeProgressMs = 2000;
constexpr std::uint32_t kFakeProgressV5Ms = 3200;
// The fake bar stops at 99 and, once past 79, moves one point per tick.
constexpr int kFakeProgressTop = 99;
constexpr int kFakeProgressSlowFrom = 79;
// Real progress is never shown above 99%.
constexpr int kShownProgressCap = 99;
// At half, the progress picture is saved once. In test mode, a value past half with the marker
// file present closes the panel.
constexpr int kHalfMarkPercent = 50;

// Written into the profile's update folder and opened in the change-log view.
constexpr char kChangeLogFile[] = "UpdateLog.html";
// Relative to env_.appDir.
constexpr char kHalfMarker[] = "updateTest/half.txt";
// The process UpdateNow ends by image name. The parameters only go to the log.
constexpr char kForcedImage[] = "DoRevide.exe";
constexpr char kForcedCloseParameters[] = "/im \"DoRevide.exe\" /f";
// Separates version, size and date on the version line.
constexpr char kVersionGap[] = "     ";

// Created on update now in "/updatetov5" mode; held until the process ends so
// the suite sees the update going on.
std::unique_ptr<platform::NamedMutex>& SuiteRunningMutex() {
  // Never deleted, so no static destructor releases the mutex at exit, and it lasts until the
  // process ends.
  static auto* held = new std::unique_ptr<platform::NamedMutex>;
  return *held;
}

const LanguagePack& Texts() { return LanguagePack::Instance(); }

// The commands' arguments: which progress, which failure.
constexpr std::intptr_t kProgressUpdating = 1;
// CMD_SHOW_PROGRESS's argument picks the updating or downloading texts.
constexpr std::intptr_t kProgressDownloading = 2;
// CMD_SHOW_ERROR's argument picks the error message. The section label is set for any argument.
constexpr std::intptr_t kErrorDownloadFailed = 1;
constexpr std::intptr_t kErrorUpdateFailed = 2;

// The controls the screens share; each screen shows some and hides the rest.
constexpr int kScreenControls[] = {
    IDC_PROGRESS,        IDC_PERCENT,       IDC_MESSAGE, IDC_MINIMIZE_TO_TRAY, IDC_MANUAL_DOWNLOAD,
    IDC_ERROR_MESSAGE,   IDC_CHANGE_LOG,    IDC_LATER,   IDC_UPDATE_NOW,       IDC_CLOSE_AND_CONTINUE};

// A screen a command shows (the change-log screen is the panel's start).
struct ScreenLayout {
  std::uintptr_t command;
  PanelScreen screen;
  std::array<int, 4> shown;  // unused places are 0, no control's id
  bool manualDownloadWithHomePage;  // the home page is where a user downloads by hand
  // The progress bar goes back to 0 when this screen shows.
  bool resetsProgress;
  // Written to the log after the screen is shown.
  const char* logLine;
  const char* picture;  // its picture's name, when pictures are asked for
};
// OnCommand looks these up by command and LayoutOf by screen. The change-log screen has no entry,
// so ShowScreen for it stops after the view, timer and decoration.
constexpr ScreenLayout kScreenLayouts[] = {
    {CMD_SHOW_FAKE_PROGRESS, kScreenFakeProgress,
     {IDC_PROGRESS, IDC_PERCENT, IDC_MESSAGE, IDC_MINIMIZE_TO_TRAY}, false, true,
     "显示伪进度条隐藏其他窗口", "installing"},
    {CMD_SHOW_PROGRESS, kScreenProgress,
     {IDC_PROGRESS, IDC_PERCENT, IDC_MESSAGE, IDC_MINIMIZE_TO_TRAY}, false, true,
     "显示进度条隐藏其他窗口", nullptr},
    {CMD_SHOW_CONFIRM, kScreenQuestion, {IDC_CLOSE_AND_CONTINUE, IDC_LATER, IDC_MESSAGE}, false,
     false, "显示用户确认界面隐藏其他窗口", "question"},
    {CMD_SHOW_ERROR, kScreenError, {IDC_ERROR_MESSAGE, IDC_LATER}, true, false,
     "显示错误界面隐藏其他窗口", "error"},
};

// First match, or null for a screen without a layout such as kScreenChangeLog.
const ScreenLayout* LayoutOf(int screen) {
  for (const ScreenLayout& layout : kScreenLayouts)
    if (layout.screen == screen) return &layout;
  return nullptr;
}

// The texts a screen sets, for any argument or for one; a progress with
// another argument keeps the texts it had.
constexpr std::intptr_t kAnyArg = -1;
struct ScreenText {
  PanelScreen screen;
  // Either kAnyArg or the one argument this row applies to.
  std::intptr_t arg;
  int control;
  LanguageSlot slot;
  bool formatted;
};
// Every matching row applies, in order. For example, CMD_SHOW_ERROR with 1 sets IDC_ERROR_MESSAGE
// from Update1006 and the label from Update1013, while an argument of 3 sets only the label and
// leaves the error message as it was.
constexpr ScreenText kScreenTexts[] = {
    {kScreenFakeProgress, kAnyArg, IDC_SECTION_LABEL, Update1010, false},
    {kScreenFakeProgress, kAnyArg, IDC_MESSAGE, Update1003, true},
    {kScreenProgress, kProgressUpdating, IDC_SECTION_LABEL, Update1010, false},
    {kScreenProgress, kProgressUpdating, IDC_MESSAGE, Update1003, true},
    {kScreenProgress, kProgressDownloading, IDC_SECTION_LABEL, Update1023, false},
    {kScreenProgress, kProgressDownloading, IDC_MESSAGE, Update1024, true},
    {kScreenQuestion, kAnyArg, IDC_SECTION_LABEL, Update1011, false},
    {kScreenQuestion, kAnyArg, IDC_MESSAGE, Update1012, true},
    {kScreenError, kErrorDownloadFailed, IDC_ERROR_MESSAGE, Update1006, false},
    {kScreenError, kErrorUpdateFailed, IDC_ERROR_MESSAGE, Update1007, false},
    {kScreenError, kAnyArg, IDC_SECTION_LABEL, Update1013, false},
};

// The number at the start of `text`, as atof reads it, whatever the locale.
double LeadingNumber(const std::string& text) {
  // Blanks are skipped and one '+' is dropped, since from_chars accepts neither. Text without a
  // number gives 0, because from_chars leaves value alone on failure. For example, " 2097152
  // bytes" gives 2097152.
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return 0;
  if (text[start] == '+') ++start;
  double value = 0;
  std::from_chars(text.data() + start, text.data() + text.size(), value);
  return value;
}

}  // namespace

// The Dialog base is built from env before env is moved into env_, since the base is initialized
// first. A silent option starts the panel hidden, otherwise never shown.
CUpdatePanel::CUpdatePanel(PanelEnvironment env, bool needsPlacing)
    : Dialog(UpdatePanelTemplate(env.profile ? env.profile->fontName : std::string())),
      env_(std::move(env)),
      needsPlacingAtStart_(needsPlacing),
      needsPlacing_(needsPlacing),
      shownState_(HasOption(kOptSilent) ? PanelVisibility::Hidden : PanelVisibility::NeverShown) {}

CUpdatePanel::~CUpdatePanel() = default;

bool CUpdatePanel::HasOption(std::uint32_t bit) const {
  // False without an optionBits callback. Otherwise the callback is called on each check, so the
  // bits are read live.
  return env_.optionBits && (env_.optionBits() & bit) != 0;
}

void CUpdatePanel::SetText(int id, const std::string& acpText) {
  // Texts are kept in the system code page and turn wide only at the control.
  SetItemText(id, codepage::AcpToWide(acpText));
}

// For example, a size of "1572864" shows as 1.50 MB. The date has its dashes turned into slashes
// and is cut at the first blank, so a date with no blank shows as empty, not whole.
std::string CUpdatePanel::VersionLine(const UpdateManifest& manifest) {
  const LanguagePack& t = Texts();
  char size[64];
  char number[32];
  // Locale-independent "%.2f": the version line reads the same everywhere.
  auto [end, ec] = std::to_chars(number, number + sizeof number - 1,
                                 LeadingNumber(manifest.size) / 1048576.0,
                                 std::chars_format::fixed, 2);
  *end = '\0';
  std::snprintf(size, sizeof size, "%s %s MB", t.Get(Update1016).c_str(), number);

  std::string date = manifest.updateDate;
  std::replace(date.begin(), date.end(), '-', '/');
  const size_t blank = date.find(' ');
  date = blank == std::string::npos ? std::string() : date.substr(0, blank);

  return t.Get(Update1017) + manifest.versionCode + kVersionGap + size + kVersionGap +
         t.Get(Update1018) + date;
}

// changeLog is inserted as it is, not escaped, so it is read as HTML.
std::string CUpdatePanel::ChangeLogPage(const std::string& changeLog) {
  // The page is in the system code page, and says so.
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh_cn\" lang=\"zh_cn\">"
         "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
         codepage::SystemName() +
         "\" />"
         "<style>\r\n body {font-family: Arial, Helvetica, sans-serif;font-size: 12px; "
         "margin-left:0px;}\r\nul {margin-left:15px;}\r\n</style>"
         "<body style=\"background-color:#FFFFFF\">" +
         changeLog + "</body></html>";
}

bool CUpdatePanel::OnInitDialog() {
  // Placed at the work area's bottom-right corner, at the panel's own size.
  PlaceAtCorner(kPanelWidth, kPanelHeight);
  SetProgressRange(IDC_PROGRESS, 0, 100);
  SetProgressPos(IDC_PROGRESS, 0);
  ShowItem(IDC_PROGRESS, false);

  SetText(IDC_SECTION_LABEL, Texts().Get(Update1009));
  SetText(IDC_LATER, Texts().Get(Update1008));
  SetText(IDC_MANUAL_DOWNLOAD, Texts().Get(Update1025));
  SetText(IDC_MINIMIZE_TO_TRAY, Texts().Get(Update1015));
  SetText(IDC_CLOSE_AND_CONTINUE, Texts().Get(Update1014));
  // Show calls this again on every show.
  RefreshUpdateInformation();
  // The start screen is the change-log one, and these controls belong to the other screens.
  for (int id : {IDC_MANUAL_DOWNLOAD, IDC_MESSAGE, IDC_PERCENT, IDC_ERROR_MESSAGE,
                 IDC_MINIMIZE_TO_TRAY, IDC_CLOSE_AND_CONTINUE})
    ShowItem(id, false);

  CreateChangeLogView();
  // The view is tried again when this timer fires, 100 ms later, which also writes the page.
  SetTimer(kChangeLogTimer, kChangeLogDelayMs);
  screen_ = kScreenChangeLog;

  // The modeless panel stays out of sight until its first show.
  if (needsPlacingAtStart_) MoveWindow({0, 0, 0, 0});
  return true;
}

// Created at most once. False without a factory, or when it gave none, and the change-log timer
// then does nothing.
bool CUpdatePanel::CreateChangeLogView() {
  if (!changeLogView_ && env_.createChangeLogView)
    changeLogView_ = env_.createChangeLogView(*this, IDC_CHANGE_LOG);
  return changeLogView_ != nullptr;
}

void CUpdatePanel::RefreshUpdateInformation() {
  SetText(IDC_UPDATE_NOW, Texts().Get(Update1021));
  SetText(IDC_HEADING, Texts().Formatted(Update1005));
  if (env_.manifest) SetText(IDC_VERSION_LINE, VersionLine(*env_.manifest));
}

void CUpdatePanel::PlaceAtCorner(int width, int height) {
  const platform::ControlRect area = WorkArea();
  // For example, a work area at (0, 0) of 1920×1040 and a 400×300 panel put it at (1520, 740).
  MoveWindow({area.x + area.width - width, area.y + area.height - height, width, height});
}

// With the silent option the panel never shows. The first show restores the default size, since
// the modeless panel was shrunk to nothing in OnInitDialog. Later shows keep the current size and
// only move the panel back to the corner.
void CUpdatePanel::Show() {
  if (HasOption(kOptSilent)) return;
  if (needsPlacing_) {
    PlaceAtCorner(kPanelWidth, kPanelHeight);
    needsPlacing_ = false;
  }
  // Tells the owner to take the tray balloon away.
  platform::PostMessage(env_.owner, UM_UPDATE_COMMAND, CMD_HIDE_BALLOON, 0);
  RefreshUpdateInformation();
  Redraw();
  SetForeground();
  const platform::ControlRect now = WindowRect();
  PlaceAtCorner(now.width, now.height);
  ShowWindow(platform::DialogShow::Normal);
  shownState_ = PanelVisibility::Shown;
}

void CUpdatePanel::ShowScreen(int screen, std::intptr_t arg) {
  screen_ = screen;
  // The view took the placeholder's place, so it is shown and hidden itself.
  if (changeLogView_) changeLogView_->Show(screen == kScreenChangeLog);
  // Fake ticks must not run into a real progress or another screen.
  if (screen != kScreenFakeProgress) KillTimer(kFakeProgressTimer);
  MoveItem(IDC_DECORATION,
           screen == kScreenChangeLog ? kDecorationOnChangeLog : kDecorationElsewhere);

  const ScreenLayout* layout = LayoutOf(screen);
  if (!layout) return;
  if (layout->resetsProgress) SetProgressPos(IDC_PROGRESS, 0);
  // A shared control shows only if the layout lists it. The manual-download button also shows on
  // the error screen when the profile has a home page.
  for (int id : kScreenControls) {
    const bool shown = std::find(std::begin(layout->shown), std::end(layout->shown), id) !=
                       std::end(layout->shown);
    ShowItem(id, shown || (id == IDC_MANUAL_DOWNLOAD && layout->manualDownloadWithHomePage &&
                           env_.profile && !env_.profile->homePageUrl.empty()));
  }
  const LanguagePack& t = Texts();
  for (const ScreenText& text : kScreenTexts) {
    // A row applies when it is for this screen and either for any argument or exactly this one.
    if (text.screen != screen || (text.arg != kAnyArg && text.arg != arg)) continue;
    SetText(text.control, text.formatted ? t.Formatted(text.slot) : t.Get(text.slot));
  }
  if (screen == kScreenFakeProgress) {
    SetTimer(kFakeProgressTimer, HasOption(kOptUpdateToV5) ? kFakeProgressV5Ms : kFakeProgressMs);
  }
  Redraw();
  Log(layout->logLine);
}

// Progress, show and close are handled directly. Any other code shows a screen if a layout has it.
void CUpdatePanel::OnCommand(std::uintptr_t code, std::intptr_t arg) {
  switch (code) {
    case CMD_PROGRESS:
      OnProgress(static_cast<int>(arg));
      return;
    case CMD_SHOW_PANEL:
      Show();
      return;
    case CMD_CLOSE_PANEL:
      OnCancel();
      return;
    default:
      break;
  }
  // 106, 107 and the rest are the main dialog's.
  const auto layout = std::find_if(std::begin(kScreenLayouts), std::end(kScreenLayouts),
                                   [code](const ScreenLayout& l) { return l.command == code; });
  // Codes without a layout are ignored.
  if (layout == std::end(kScreenLayouts)) return;
  // A new screen clears any earlier answer.
  choice_ = PanelAnswer::None;
  // Show comes first so the window is visible when the picture is taken, because SavePicture skips
  // a hidden window.
  Show();
  ShowScreen(layout->screen, arg);
  if (layout->picture) SavePicture(layout->picture);
}

void CUpdatePanel::ShowProgressValue(int percent) {
  SetProgressPos(IDC_PROGRESS, percent);
  char text[16];
  // For example, 42 shows as "42%". The 16-byte buffer holds any int.
  std::snprintf(text, sizeof text, "%d%%", percent);
  SetText(IDC_PERCENT, text);
}

// A value of exactly 50 takes the picture but does not trigger the test-mode exit, which needs
// more than 50. The value is still shown after an exit.
void CUpdatePanel::OnProgress(int percent) {
  if (env_.testMode && percent > kHalfMarkPercent &&
      platform::FileExists(env_.appDir + kHalfMarker)) {
    Log("在下载过程中遇到half.txt退出");
    OnCancel();
  }
  ShowProgressValue(std::min(percent, kShownProgressCap));
  if (percent >= kHalfMarkPercent && !halfwayPictured_) {
    halfwayPictured_ = true;
    SavePicture("progress");
  }
}

void CUpdatePanel::SavePicture(const char* name) {
  // Nothing is saved unless a picture folder is set and the window is shown. A failed save is
  // logged with its path.
  if (env_.pictureFolder.empty() || !IsWindowShown()) return;
  const std::string path = env_.pictureFolder + "/" + name + ".png";
  if (!SaveImage(path)) Log("界面截图保存失败:", path);
}

void CUpdatePanel::OnFakeProgressTimer() {
  // For example, from 70 with a step of 10 the bar shows 80 (the step becomes 1), then 81 to 99
  // (the step becomes 0), then 99 on every later tick.
  fakeValue_ += fakeStep_;
  ShowProgressValue(fakeValue_);
  if (fakeValue_ == kFakeProgressTop) {
    fakeStep_ = 0;
  } else if (fakeValue_ > kFakeProgressSlowFrom) {
    fakeStep_ = 1;
  }
}

void CUpdatePanel::OnChangeLogTimer() {
  // One-shot: the timer is killed before anything else.
  KillTimer(kChangeLogTimer);
  if (!CreateChangeLogView()) return;
  // The file name is appended directly, with no separator added.
  const std::string path = (env_.profile ? env_.profile->updateFolder : std::string()) + kChangeLogFile;
  const std::string page = ChangeLogPage(env_.manifest ? env_.manifest->changeLog : std::string());
  WriteTextFile(page, path, false);
  // Success is judged by the file existing afterwards.
  if (platform::FileExists(path)) {
    changeLogView_->Navigate(path);
    // The change log is asked on the modal panel; the modeless one only
    // keeps the page for later.
    if (!needsPlacingAtStart_) SavePicture("change-log");
  } else {
    Log("日志文件写入失败 路径:", path);
    LogAcp("日志文件写入失败 内容:", page);
  }
}

void CUpdatePanel::AnsweredOnV5(int point) {
  // The shown point is reported before the answer's point.
  if (env_.recordShowTime) env_.recordShowTime();
  if (env_.statisticsPoint) {
    env_.statisticsPoint(kPointShown);
    env_.statisticsPoint(point);
  }
}

void CUpdatePanel::UpdateNow() {
  // Only an answer from the change-log screen counts as update now. From other screens choice_
  // keeps its value.
  if (screen_ == kScreenChangeLog) choice_ = PanelAnswer::UpdateNow;
  if (HasOption(kOptUpdateToV5)) {
    bool existed = false;
    SuiteRunningMutex() =
        platform::NamedMutex::Create(env_.profile->edition->suiteRunningMutexName, false, &existed);
    // When the mutex could not be created or already existed, DoRevide.exe is ended by image name.
    if (!SuiteRunningMutex() || existed) {
      Log("检测到DoRevide.exe正在运行，强制关闭程序：", kForcedCloseParameters);
      platform::EndProcessesByImageName(kForcedImage);
    }
    if (env_.statisticsPoint) {
      env_.statisticsPoint(kPointShown);
      env_.statisticsPoint(kPointUpdateNow);
    }
  }
  Dialog::OnOK();
}

void CUpdatePanel::OnButton(int id) {
  switch (id) {
    case IDC_UPDATE_NOW:
      UpdateNow();
      return;
    case IDC_LATER:
      if (HasOption(kOptUpdateToV5)) AnsweredOnV5(kPointLater);
      OnCancel();
      return;
    case IDC_CLOSE:
      if (HasOption(kOptUpdateToV5)) AnsweredOnV5(kPointClose);
      OnCancel();
      return;
    case IDC_MINIMIZE_TO_TRAY:
      // Minimizing makes WM_SIZE set shownState_ to hidden, and then the owner is sent
      // CMD_SHOW_FROM_TRAY.
      ShowWindow(platform::DialogShow::Minimize);
      platform::PostMessage(env_.owner, UM_UPDATE_COMMAND, CMD_SHOW_FROM_TRAY, 0);
      return;
    case IDC_CLOSE_AND_CONTINUE:
      // Only the answer is recorded; the dialog stays open.
      choice_ = PanelAnswer::CloseAndContinue;
      return;
    case IDC_MANUAL_DOWNLOAD:
      if (env_.profile && !env_.profile->homePageUrl.empty())
        platform::ShellOpen(env_.profile->homePageUrl, "", "", platform::ShowWindow::Normal);
      return;
    case IDM_SHOW_PANEL:
      Show();
      return;
    case IDM_EXIT:
      OnCancel();
      return;
    default:
      return;
  }
}

void CUpdatePanel::OnCancel() {
  // The answer becomes Later even when busy_ keeps the dialog open. Otherwise the owner learns
  // which screen was showing and the dialog ends with IDCANCEL.
  choice_ = PanelAnswer::Later;
  if (busy_) return;
  platform::PostMessage(env_.owner, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, screen_);
  EndDialog(platform::IDCANCEL);
}

std::intptr_t CUpdatePanel::WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  switch (msg) {
    case UM_UPDATE_COMMAND:
      OnCommand(wParam, lParam);
      return 0;
    case platform::WM_COMMAND: {
      const int id = platform::CommandId(wParam);
      // OK and Cancel go on to the base dialog.
      if (id == platform::IDOK || id == platform::IDCANCEL) break;
      OnButton(id);
      return 0;
    }
    case platform::WM_TIMER:
      // Both timer ids are checked independently.
      if (wParam == kChangeLogTimer) OnChangeLogTimer();
      if (wParam == kFakeProgressTimer) OnFakeProgressTimer();
      return 0;
    case platform::WM_SIZE:
      // Only minimizing changes shownState_, and the base never sees WM_SIZE.
      if (wParam == platform::SIZE_MINIMIZED) shownState_ = PanelVisibility::Hidden;
      return 0;
    case platform::WM_LBUTTONDOWN:
      // A left press on the panel's body starts a caption drag, so any free spot moves the window.
      BeginCaptionDrag();
      return 0;
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace update
