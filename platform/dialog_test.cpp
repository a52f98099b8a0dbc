/*
 * Tests a Dialog end to end through a five-control template and RecordingDialog, which logs every
 * message reaching the window procedure before passing it on. The cases cover control access by
 * id, changes made from another thread, synthesised clicks becoming WM_COMMAND, modal runs ended
 * by a button or a system close, background dragging and minimising, and saving the drawn window
 * as a PNG whose pixels are checked.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/png_pixels.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::PumpUntil;

// Ids distinct from 1 and 2, which the drawing test uses; kPing is a private message above
// WM_USER.
constexpr int kText = 1001, kLink = 1002, kButton = 1003, kBar = 1004, kHidden = 1005;
constexpr std::uint32_t kPing = WM_USER + 1;

DialogTemplate SmallDialog() {
  DialogTemplate t;
  t.rect = {40, 50, 300, 200};
  t.frameless = true;
  // Non-ASCII text checks that wide strings round-trip unchanged.
  ControlTemplate text{.id = kText, .kind = ControlKind::Static, .rect = {10, 10, 200, 20},
                       .text = L"版本更新"};
  ControlTemplate link{.id = kLink, .kind = ControlKind::Static, .rect = {10, 170, 60, 18},
                       .text = L"later", .notify = true};
  ControlTemplate button{.id = kButton, .kind = ControlKind::Button, .rect = {200, 160, 80, 26},
                         .text = L"OK", .backColor = 0x2E9B5F};
  ControlTemplate bar{.id = kBar, .kind = ControlKind::Progress, .rect = {10, 100, 240, 18}};
  // Starts invisible so visibility changes and the "hidden controls take no click" rule can be
  // tested.
  ControlTemplate hidden{.id = kHidden, .kind = ControlKind::Button, .rect = {100, 160, 80, 26},
                         .text = L"hidden", .visible = false};
  t.controls = {text, link, button, bar, hidden};
  return t;
}

// Records what reaches the window procedure, then lets the dialog handle it.
class RecordingDialog : public Dialog {
 public:
  RecordingDialog() : Dialog(SmallDialog()) {}
  // Each entry keeps a message and its w parameter only; the l of a press is kept separately in
  // lastPoint.
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> got;
  std::intptr_t lastPoint = 0;
  int initSeen = 0;
  std::uintptr_t commandFor(int id) const {
    for (auto& [msg, w] : got)
      if (msg == WM_COMMAND && CommandId(w) == id) return w;
    // All bits set when no matching command was recorded, a value that no test compares against.
    return ~std::uintptr_t{0};
  }
  std::size_t Count(std::uint32_t msg) const {
    std::size_t n = 0;
    for (auto& r : got) n += r.first == msg;
    return n;
  }
  bool dragOnPress = false;

 protected:
  // Counted to show that a second Create does not initialise the dialog again.
  bool OnInitDialog() override {
    ++initSeen;
    return true;
  }
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    got.emplace_back(msg, w);
    if (msg == WM_LBUTTONDOWN) {
      lastPoint = l;
      // Mimics a skinned window that starts a caption drag from a press on its background.
      if (dragOnPress) BeginCaptionDrag();
    }
    // OnOK on the button's command is what lets a modal run end with IDOK.
    if (msg == WM_COMMAND && CommandId(w) == kButton) OnOK();
    return Dialog::WindowProc(msg, w, l);
  }
};

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_F(DialogTest, ControlsAreBuiltFromTheTemplateAndAddressedById) {
  RecordingDialog d;
  ASSERT_TRUE(d.Create());
  // A second Create succeeds, and initSeen staying 1 shows nothing was rebuilt.
  EXPECT_TRUE(d.Create());
  EXPECT_EQ(d.initSeen, 1);
  EXPECT_FALSE(d.IsWindowShown());
  EXPECT_EQ(d.WindowRect(), (ControlRect{40, 50, 300, 200}));

  EXPECT_EQ(d.ItemText(kText), L"版本更新");
  EXPECT_TRUE(d.IsItemShown(kText));
  EXPECT_FALSE(d.IsItemShown(kHidden));
  EXPECT_EQ(d.ItemRect(kButton), (ControlRect{200, 160, 80, 26}));

  EXPECT_TRUE(d.SetItemText(kButton, L"立即升级"));
  EXPECT_EQ(d.ItemText(kButton), L"立即升级");
  EXPECT_TRUE(d.ShowItem(kHidden, true));
  EXPECT_TRUE(d.IsItemShown(kHidden));
  EXPECT_TRUE(d.MoveItem(kText, {5, 6, 7, 8}));
  EXPECT_EQ(d.ItemRect(kText), (ControlRect{5, 6, 7, 8}));
  EXPECT_TRUE(d.EnableItem(kButton, false));
  EXPECT_FALSE(d.IsItemEnabled(kButton));

  // A bar keeps its position inside its range; other kinds have none.
  EXPECT_TRUE(d.SetProgressRange(kBar, 0, 100));
  EXPECT_TRUE(d.SetProgressPos(kBar, 140));
  // 140 is clamped to the bar's upper bound of 100.
  EXPECT_EQ(d.ProgressPos(kBar), 100);
  EXPECT_TRUE(d.SetProgressPos(kBar, 42));
  EXPECT_EQ(d.ProgressPos(kBar), 42);
  EXPECT_FALSE(d.SetProgressPos(kText, 1));
  // A control that is not a bar refuses the position and reports -1.
  EXPECT_EQ(d.ProgressPos(kText), -1);

  // Unknown ids answer failure and empty values.
  EXPECT_FALSE(d.SetItemText(4242, L"x"));
  EXPECT_FALSE(d.ShowItem(4242, true));
  EXPECT_EQ(d.ItemText(4242), L"");
  EXPECT_FALSE(d.IsItemShown(4242));
}

TEST_F(DialogTest, ChangesFromAnotherThreadArriveOnTheDialogsThread) {
  RecordingDialog d;
  d.Create();
  std::thread worker([&] {
    d.SetItemText(kText, L"from the worker");
    d.ShowItem(kHidden, true);
    d.SetProgressPos(kBar, 30);
    // Posted after the changes, so once kPing is seen the changes before it have been applied.
    d.Post(kPing, 0, 0);  // queued after the changes
  });
  worker.join();
  // The worker only queues; nothing is applied until the dialog's thread pumps.
  ASSERT_TRUE(PumpUntil([&] { return d.Count(kPing) == 1; }));
  EXPECT_EQ(d.ItemText(kText), L"from the worker");
  EXPECT_TRUE(d.IsItemShown(kHidden));
  EXPECT_EQ(d.ProgressPos(kBar), 30);
}

TEST_F(DialogTest, ClicksBecomeCommandsAndOnlyShownEnabledControlsTakeThem) {
  RecordingDialog d;
  d.Create();
  d.ShowWindow(DialogShow::Normal);
  d.ClickItem(kLink);
  EXPECT_EQ(d.commandFor(kLink), MakeCommandParam(kLink, STN_CLICKED));
  d.ClickItem(kHidden);
  d.EnableItem(kButton, false);
  d.ClickItem(kButton);
  d.ClickItem(kText);  // a static without notify reports nothing
  // Only the notifying static counted: the hidden button, the disabled button and the plain static
  // add nothing.
  EXPECT_EQ(d.Count(WM_COMMAND), 1u);
}

TEST_F(DialogTest, ModalRunEndsWithTheButtonsCodeOrCancelWhenClosedBySystem) {
  // The click comes from the dialog's own timer, inside the modal loop.
  struct Clicker : RecordingDialog {
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
      if (msg == WM_TIMER && w == 7) {
        // Killing the timer first makes the click happen once.
        KillTimer(7);
        ClickItem(kButton);
      }
      return RecordingDialog::WindowProc(msg, w, l);
    }
  } ok;
  ok.Create();
  ok.SetTimer(7, 10);
  // The button's command calls OnOK, which ends the run with IDOK and hides the window.
  EXPECT_EQ(ok.DoModal(), IDOK);
  EXPECT_FALSE(ok.IsWindowShown());

  struct Closer : RecordingDialog {
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
      if (msg == WM_TIMER && w == 7) {
        KillTimer(7);
        CloseBySystem();
      }
      return RecordingDialog::WindowProc(msg, w, l);
    }
  } closer;
  closer.Create();
  closer.SetTimer(7, 10);
  // The system close sends WM_CLOSE exactly once and the run ends with IDCANCEL.
  EXPECT_EQ(closer.DoModal(), IDCANCEL);
  EXPECT_EQ(closer.Count(WM_CLOSE), 1u);
  EXPECT_FALSE(closer.IsWindowShown());
}

TEST_F(DialogTest, MinimisingReportsSizeAndBackgroundPressesCanDragTheWindow) {
  RecordingDialog d;
  d.dragOnPress = true;
  d.Create();
  d.ShowWindow(DialogShow::Normal);

  d.PressBackground(150, 60);
  // The press reaches the window procedure in client coordinates.
  EXPECT_EQ(d.lastPoint, MakePointParam(150, 60));
  const ControlRect before = d.WindowRect();
  d.DragMouse(-25, 17);
  const ControlRect after = d.WindowRect();
  // The window moves by exactly the drag offset of (-25, 17).
  EXPECT_EQ(after.x, before.x - 25);
  EXPECT_EQ(after.y, before.y + 17);
  // The button is up again: moving on does not move the window.
  d.DragMouse(50, 50);
  EXPECT_EQ(d.WindowRect(), after);

  // A press on a plain static is a press on the background.
  d.ClickItem(kText);
  // A press on the static without `notify` reaches the window: a second WM_LBUTTONDOWN.
  EXPECT_EQ(d.Count(WM_LBUTTONDOWN), 2u);

  d.MinimizeBySystem();
  // Pumps because the minimise notification may come only once the event loop runs.
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& [msg, w] : d.got)
      if (msg == WM_SIZE && w == SIZE_MINIMIZED) return true;
    return false;
  }));
  EXPECT_TRUE(d.IsMinimized());
}

TEST_F(DialogTest, SavesWhatItShowsAsPng) {
  RecordingDialog d;
  d.Create();
  testing::TempFolder folder("lt-dialog");
  const std::string path = (folder.path() / "picture.png").string();
  ASSERT_TRUE(d.SaveImage(path));
  const std::string png = testing::ReadFile(path);
  // More than 100 bytes, and the first eight bytes must be the PNG file signature.
  EXPECT_GT(png.size(), 100u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
}

// What both back ends draw alike: Chinese characters in a face that has
// them (two characters that look the same are an empty box or nothing), a
// button's caption on its face, a bar filled up to its position.
TEST_F(DialogTest, DrawsChineseTextTheButtonsCaptionAndTheBarUpToItsPosition) {
  // Expected colours: the template's white background, the button's face, and the default
  // empty-bar grey.
  constexpr std::uint32_t kWhite = 0xFFFFFF, kFace = 0x2E9B5F, kEmpty = 0xE6E6E6;
  // kCaption sits 4 and 3 pixels inside the 80×26 button, leaving out its rounded corners.
  constexpr ControlRect kFirst{10, 10, 40, 20}, kSecond{60, 10, 40, 20}, kCaption{204, 163, 72, 20};
  DialogTemplate t = SmallDialog();
  t.controls = {
      {.id = 1, .kind = ControlKind::Static, .rect = kFirst, .text = L"版"},
      {.id = 2, .kind = ControlKind::Static, .rect = kSecond, .text = L"本"},
      {.id = kButton, .kind = ControlKind::Button, .rect = {200, 160, 80, 26}, .text = L"立即升级",
       .backColor = kFace},
      {.id = kBar, .kind = ControlKind::Progress, .rect = {10, 100, 240, 18}},
  };
  Dialog d(t);
  d.Create();
  d.SetProgressPos(kBar, 50);
  d.ShowWindow(DialogShow::Normal);
  testing::TempFolder folder("lt-dialog-look");
  const std::string path = (folder.path() / "look.png").string();
  ASSERT_TRUE(d.SaveImage(path));
  testing::Pixels p;
  ASSERT_TRUE(testing::ReadPng(testing::ReadFile(path), &p));
  ASSERT_EQ(p.width, 300);
  ASSERT_EQ(p.height, 200);

  // Each character leaves more than 10 pixels that differ from the white background.
  EXPECT_GT(p.Unlike(kFirst, kWhite), 10);
  EXPECT_GT(p.Unlike(kSecond, kWhite), 10);
  // Compares the two cells pixel by pixel; glyphs drawn identically would both be the same
  // missing-character shape.
  int differing = 0;
  for (int y = 0; y < kFirst.height; ++y)
    for (int x = 0; x < kFirst.width; ++x) differing += p.At(kFirst.x + x, kFirst.y + y) != p.At(kSecond.x + x, kSecond.y + y);
  EXPECT_GT(differing, 10) << "two characters drawn alike: the face lacks them";

  EXPECT_EQ(p.Commonest(kCaption), kFace);
  EXPECT_GT(p.Unlike(kCaption, kFace), 40) << "the button's caption";
  // Position 50 of the default 0..100 fills 120 of 240 pixels, up to x 130; each sample box keeps
  // clear of that edge.
  EXPECT_EQ(p.Commonest({12, 102, 100, 14}), kFace) << "the filled half";
  EXPECT_EQ(p.Commonest({132, 102, 100, 14}), kEmpty) << "the empty half";
  // No control covers this strip, so every pixel there is background white.
  EXPECT_EQ(p.Unlike({10, 130, 200, 20}, kWhite), 0) << "the background";
}

}  // namespace
}  // namespace platform
