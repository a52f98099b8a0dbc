#include "update/profile/skin_theme.h"

#include <charconv>

#include "base/codepage.h"
#include "common/text/ascii.h"
#include "update/profile/product_profile.h"
#include "update/xml/xml_document.h"

namespace update {
namespace {

constexpr int kUnsetComponent = -1;
constexpr int kFallbackComponent = 255;

// The text of the root's first child `name` ("" without one).
std::string RootChildText(XmlDocument& doc, std::string_view name) {
  if (!doc.FindNextElement() || !doc.FindNextChild(name)) return "";
  return doc.ChildText();
}

// A decimal integer with optional leading blanks and sign; kUnsetComponent
// for anything else.
int ParseComponent(std::string_view text) {
  text = str::TrimLeft(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = kUnsetComponent;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data() ? value : kUnsetComponent;
}

// The first non-empty FormHeaderForeColor of a ThemeInfo of Type "FormColor".
std::string FindHeaderForeColorText(const std::string& themeFile) {
  XmlDocument doc;
  if (themeFile.empty() || !doc.LoadFile(themeFile)) return "";
  if (!doc.FindNextElement() || !doc.EnterElement()) return "";
  while (doc.FindNextElement("ProductThemeCommon")) {
    while (doc.FindNextChild("ThemeInfo")) {
      if (doc.ChildAttributeValue("Type") != "FormColor") continue;
      doc.EnterElement();
      std::string text = doc.FindNextChild("FormHeaderForeColor") ? doc.ChildText() : "";
      doc.LeaveElement();
      if (!text.empty()) return text;
    }
  }
  return "";
}

}  // namespace

void ApplyChosenTheme(ProductProfile& profile) {
  if (profile.skinConfigPath.empty()) return;
  XmlDocument doc;
  if (!doc.LoadFile(profile.skinConfigPath)) return;
  const std::string currentId = RootChildText(doc, "CurrentId");
  if (currentId == "-1") return;

  // Navigation only moves forward: start the walk of the root's children afresh.
  const std::string text = doc.Text();
  doc.ParseText(text);
  if (!doc.FindNextElement() || !doc.EnterElement()) return;
  while (doc.FindNextElement("Themes")) {
    while (doc.FindNextChild("ProductTheme")) {
      if (!doc.EnterElement()) return;
      const std::string id = doc.FindNextChild("Id") ? doc.ChildText() : "";
      if (id == currentId) {
        // Name may stand before Id: scan this theme's children again.
        doc.LeaveElement();
        doc.EnterElement();
        // The document's text is in the system code page; a path is UTF-8.
        const std::string name = doc.FindNextChild("Name") ? codepage::AcpToUtf8(doc.ChildText()) : "";
        if (!name.empty()) {
          profile.skinFolder += name + "/Feedback/";
          profile.themeFilePath += name + "/theme.xml";
        }
        return;
      }
      doc.LeaveElement();
    }
  }
}

void ReadHeaderForeColor(ProductProfile& profile) {
  profile.headerForeColorText = FindHeaderForeColorText(profile.themeFilePath);
  int* rgb = profile.headerForeColor;
  rgb[0] = rgb[1] = rgb[2] = kUnsetComponent;

  // Split at the first two commas; the last part runs to the end.
  std::string_view rest = profile.headerForeColorText;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    const size_t comma = i < 2 ? rest.find(',') : std::string_view::npos;
    rgb[i] = ParseComponent(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // Also without a theme file: a colour of -1 would reach the painter.
  if (rgb[0] == kUnsetComponent || rgb[1] == kUnsetComponent || rgb[2] == kUnsetComponent) {
    rgb[0] = rgb[1] = rgb[2] = kFallbackComponent;
  }
}

}  // namespace update
