#pragma once
// The language pack's built-in texts, loaded as a language file would be.
#include "platform/testing/temp_folder.h"
#include "update/base/language_pack.h"

namespace update::testing {

inline void LoadBuiltInTexts() {
  const platform::testing::TempFolder folder("lt-language");
  LanguagePack::Instance().Load(folder.Write("language.txt", LanguagePack::TemplateUtf8()));
}

}  // namespace update::testing
