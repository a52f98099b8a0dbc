// The drawn buttons' states, which only the Win32 back end can be put in
// without a pointer: hover, pressed, disabled.
#include "platform/dialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/testing/eventually.h"
#include "platform/testing/png_pixels.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

// Three 8x8 frames side by side: red (normal), green (hover), blue (pressed).
constexpr unsigned char kStrip[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x6C, 0xC3, 0xA8,
    0x34, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0x80,
    0x15, 0x31, 0x90, 0x2A, 0x31, 0x6A, 0xD0, 0x48, 0x36, 0x08, 0x00, 0x34, 0x0E, 0xBF, 0x41, 0x40,
    0xAF, 0xA2, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr Color kFace = 0x13968A;
constexpr int kStripButton = 1, kFaceButton = 2;
constexpr ControlRect kStripBox{10, 10, 8, 8}, kFaceBox{40, 10, 60, 30};
constexpr ControlRect kFaceInside{44, 14, 52, 22};  // clear of the rounded corners

int Brightness(std::uint32_t c) { return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)); }

TEST(DialogWindowsTest, DrawnButtonsShowTheFrameOfTheirState) {
  testing::EnsureApplication();
  DialogTemplate t;
  t.rect = {20, 20, 120, 60};
  t.frameless = true;
  t.controls = {
      {.id = kStripButton, .kind = ControlKind::ImageButton, .rect = kStripBox,
       .image = {kStrip, sizeof kStrip}, .imageFrames = 3},
      {.id = kFaceButton, .kind = ControlKind::Button, .rect = kFaceBox, .backColor = kFace},
  };
  Dialog d(t);
  ASSERT_TRUE(d.Create());
  d.ShowWindow(DialogShow::Normal);
  HWND window = reinterpret_cast<HWND>(d.ChildParent());
  testing::TempFolder folder("lt-dialog-frames");
  const std::string path = (folder.path() / "frames.png").string();
  // The colour most of each button shows now.
  auto looks = [&] {
    testing::Pixels p;
    EXPECT_TRUE(d.SaveImage(path));
    EXPECT_TRUE(testing::ReadPng(testing::ReadFile(path), &p));
    return std::pair{p.Commonest(kStripBox), p.Commonest(kFaceInside)};
  };
  auto send = [&](int id, UINT msg, WPARAM wp) { ::SendMessageW(::GetDlgItem(window, id), msg, wp, MAKELPARAM(2, 2)); };

  const auto normal = looks();
  EXPECT_EQ(normal.first, kRed);
  EXPECT_EQ(normal.second, kFace);

  for (int id : {kStripButton, kFaceButton}) send(id, WM_MOUSEMOVE, 0);
  const auto hover = looks();
  EXPECT_EQ(hover.first, kGreen);
  EXPECT_GT(Brightness(hover.second), Brightness(kFace));

  // One at a time: a press takes the mouse from any other button.
  send(kStripButton, WM_LBUTTONDOWN, MK_LBUTTON);
  EXPECT_EQ(looks().first, kBlue);
  send(kStripButton, WM_LBUTTONUP, 0);
  send(kFaceButton, WM_LBUTTONDOWN, MK_LBUTTON);
  EXPECT_LT(Brightness(looks().second), Brightness(kFace));
  send(kFaceButton, WM_LBUTTONUP, 0);

  for (int id : {kStripButton, kFaceButton}) send(id, WM_MOUSELEAVE, 0);
  EXPECT_EQ(looks(), normal);

  // Disabled: the strip's first frame, a grey face.
  d.EnableItem(kStripButton, false);
  d.EnableItem(kFaceButton, false);
  const auto disabled = looks();
  EXPECT_EQ(disabled.first, kRed);
  EXPECT_EQ(disabled.second, 0xB4B4B4u);
}

}  // namespace
}  // namespace platform
