#pragma once
// The 26 user-visible texts of the updater, read from the edition's language
// file by position, and the built-in template that translators start from.
#include <array>
#include <ostream>
#include <string>

namespace update {

enum LanguageSlot {
  UpdateTital, Update1001, Update1002, Update1003, Update1004, Update1005, Update1006,
  Update1007, Update1008, Update1009, Update1010, Update1011, Update1012, Update1013,
  Update1014, Update1015, Update1016, Update1017, Update1018, Update1019, Update1020,
  Update1021, Update1022, Update1023, Update1024, Update1025,
  kLanguageSlotCount
};

class LanguagePack {
 public:
  static LanguagePack& Instance();

  // Fills the slots from a UTF-8 language file; a missing file logs one line
  // and leaves every slot as it was.
  void Load(const std::string& path);

  // Text of a slot in the system code page ("" until loaded).
  const std::string& Get(LanguageSlot slot) const { return slots_[slot]; }

  // A slot's text with each "%s" replaced by the product title.
  std::string Formatted(LanguageSlot slot) const;

  // The template (system code page) followed by a line end, flushed.
  static void WriteTemplate(std::ostream& out);
  static std::string TemplateUtf8();

  static const char* KeyName(LanguageSlot slot);

 private:
  std::array<std::string, kLanguageSlotCount> slots_;
};

}  // namespace update
