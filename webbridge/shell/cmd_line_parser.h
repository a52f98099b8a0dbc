#pragma once
// The bridge's command-line parser: a list of tokens matched against an
// option string such as "%?[t|testZu]?=close$".
//
// Option string: items "%[?]<letter>" or "%[?][<letter>|<long name>]", each
// optionally followed by ":" (a value is required) or "?" + one character +
// a default text (an optional value); "$" adds a positional slot. Options are
// matched by their long names only ("-testZu open"); short letters are kept
// but never matched.
//
// Tokens are separated by spaces (0x20) only. A double quote starts or ends a
// quoted run, in which spaces are token text; the quotes themselves are not
// copied, so "" alone is an empty token and "a b" one token. Backslashes are
// ordinary text.
#include <memory>
#include <string>
#include <vector>

namespace webbridge {

enum class OptionKind {
  kSwitch,         // no value
  kOptionalValue,  // a value, or the default the option string gives
  kRequiredValue,  // a value must follow
};

struct CCmdLineOption {
  std::string value;     // the default after the option string is read; "" = no value
  bool required = true;  // false when the item starts with '?'
  bool seen = false;     // a non-required option appeared on the command line
  OptionKind kind = OptionKind::kSwitch;
  char letter = 0;
  std::string name;      // long name; "" when the item has none
};

class CCmdLineParser {
 public:
  explicit CCmdLineParser(const std::string& commandLine);

  // Reads the option string, then matches the tokens. Values matched before a
  // failure stay set. True only when every required option appeared and the
  // positional slots were filled exactly.
  bool Parse(const std::string& optionFormat);

  // The value of the option with that long name; null when the option is
  // unknown or its value is empty.
  const char* GetValue(const std::string& name) const;

  const std::vector<std::string>& tokens() const { return tokens_; }
  const std::vector<std::unique_ptr<CCmdLineOption>>& options() const { return options_; }
  const std::vector<std::unique_ptr<std::string>>& positionals() const { return positionals_; }

 private:
  bool ReadOptionString(const std::string& optionFormat);
  bool ReadItem(const std::string& item);
  bool MatchTokens();
  CCmdLineOption* FindByName(const std::string& name) const;

  std::vector<std::string> tokens_;
  std::vector<std::unique_ptr<CCmdLineOption>> options_;
  std::vector<std::unique_ptr<std::string>> positionals_;
};

}  // namespace webbridge
