/*
 * Builds the update panel's dialog description from small helpers. Text makes statics with an
 * optional colour, Button gives skinned buttons fixed colours and the caller's font at
 * kButtonFontPixels, and Picture ties a control to a skin image. List order sets paint order.
 * Several controls share or overlap a place: the two 133-wide buttons have the same rectangle, the
 * update-now and manual-download buttons overlap, and message and error texts lie over the
 * change-log area.
 */
#include "update/ui/panel_template.h"

namespace update {
namespace {

using platform::ControlKind;
using platform::ControlTemplate;

constexpr platform::Color kGreyText = 0x646464;
constexpr platform::Color kRedText = 0xD0312D;
constexpr platform::Color kLinkText = 0x1A73C8;
constexpr platform::Color kButtonFace = 0x13968A;
constexpr platform::Color kButtonText = 0xFFFFFF;
constexpr int kButtonFontPixels = 15;

// Keeps the dialog's default colour unless one is given. The list passes grey for the version
// line, red for the error text and link colour for "later".
ControlTemplate Text(int id, platform::ControlRect rect, platform::Color color = platform::kDefaultColor) {
  return {.id = id, .kind = ControlKind::Static, .rect = rect, .textColor = color};
}

ControlTemplate Button(int id, platform::ControlRect rect, const std::string& font) {
  return {.id = id, .kind = ControlKind::Button, .rect = rect, .textColor = kButtonText,
          .backColor = kButtonFace, .fontName = font, .fontPixels = kButtonFontPixels};
}

// PanelImage turns the skin id into the image data the control paints.
ControlTemplate Picture(int id, int image, platform::ControlRect rect) {
  return {.id = id, .kind = ControlKind::Image, .rect = rect, .image = PanelImage(image)};
}

}  // namespace

platform::DialogTemplate UpdatePanelTemplate(const std::string& buttonFont) {
  platform::DialogTemplate t;
  // Sized from the shared constants, frameless and with the tool-window style.
  t.rect = {0, 0, kPanelWidth, kPanelHeight};
  t.frameless = true;
  t.toolWindow = true;
  t.backColor = 0xFFFFFF;
  t.textColor = 0x222222;
  t.fontPixels = 12;

  // Starts at x 72, right of the logo that ends at 16+44=60. The version line and message text
  // share that left edge.
  ControlTemplate heading = Text(IDC_HEADING, {72, 20, 320, 24});
  heading.fontPixels = 16;
  heading.bold = true;
  ControlTemplate later = Text(IDC_LATER, {35, 235, 68, 18}, kLinkText);
  // notify lets the static report clicks, so the underlined link-coloured text works as a link.
  later.notify = true;
  later.underline = true;
  // Hidden at first. The percent text at {206,169,46,16} lies inside its 103..346 by 168..186 area
  // and is listed after it, so it paints on top.
  ControlTemplate progress{.id = IDC_PROGRESS, .kind = ControlKind::Progress,
                           .rect = {103, 168, 243, 18}, .visible = false,
                           .image = PanelImage(IDB_PROGRESS_FILL),
                           .background = PanelImage(IDB_PROGRESS_BACK)};
  // It ends at 406+20=426, inside the 436-pixel width, and is listed last, so it paints above
  // everything.
  ControlTemplate close{.id = IDC_CLOSE, .kind = ControlKind::ImageButton, .rect = {406, 8, 20, 20},
                        .image = PanelImage(IDB_CLOSE), .imageFrames = 3};

  // Painted images first, so every control lies above them.
  t.controls = {
      Picture(IDC_LOGO, IDB_LOGO, {16, 16, 44, 44}),
      Picture(IDC_DECORATION, IDB_DECORATION, kDecorationOnChangeLog),
      heading,
      Text(IDC_VERSION_LINE, {72, 50, 350, 18}, kGreyText),
      Text(IDC_SECTION_LABEL, {32, 95, 275, 16}),
      {.id = IDC_CHANGE_LOG, .kind = ControlKind::Placeholder, .rect = {32, 115, 370, 95}},
      progress,
      Text(IDC_PERCENT, {206, 169, 46, 16}),
      Text(IDC_MESSAGE, {72, 130, 252, 70}),
      Text(IDC_ERROR_MESSAGE, {32, 120, 372, 80}, kRedText),
      later,
      Button(IDC_UPDATE_NOW, {331, 230, 74, 26}, buttonFont),
      Button(IDC_MANUAL_DOWNLOAD, {310, 230, 94, 26}, buttonFont),
      Button(IDC_MINIMIZE_TO_TRAY, {274, 229, 133, 26}, buttonFont),
      Button(IDC_CLOSE_AND_CONTINUE, {274, 229, 133, 26}, buttonFont),
      close,
  };
  return t;
}

}  // namespace update
