/*
 * Splits a command line into tokens at unquoted spaces, then matches them against a format made of
 * %-items and $ positionals. ReadOptionString turns the format into options and empty positional
 * slots. MatchTokens fills values and positionals from the tokens, and GetValue reads a value back
 * by long name. Values set before a failure stay in place.
 */
#include "webbridge/shell/cmd_line_parser.h"

#include <set>

namespace webbridge {
namespace {

constexpr char kItemStart = '%';
constexpr char kPositional = '$';
constexpr char kNotRequired = '?';
constexpr char kRequiresValue = ':';
constexpr char kHasDefault = '?';
constexpr size_t kMinLongName = 2;

// Quotes are dropped and only toggle whether spaces split, so a"b c"d gives the single token ab
// cd; runs of spaces make no empty tokens.
std::vector<std::string> Tokenize(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  bool inToken = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inToken = true;  // "" alone still makes a (empty) token
      continue;
    }
    if (c == ' ' && !quoted) {
      if (inToken) tokens.push_back(std::move(current));
      current.clear();
      inToken = false;
      continue;
    }
    current += c;
    inToken = true;
  }
  if (inToken) tokens.push_back(std::move(current));
  return tokens;
}

bool StartsAsOption(const std::string& token) { return !token.empty() && token[0] == '-'; }

}  // namespace

CCmdLineParser::CCmdLineParser(const std::string& commandLine) : tokens_(Tokenize(commandLine)) {}

bool CCmdLineParser::Parse(const std::string& optionFormat) {
  return ReadOptionString(optionFormat) && MatchTokens();
}

const char* CCmdLineParser::GetValue(const std::string& name) const {
  const CCmdLineOption* option = FindByName(name);
  // An option whose value is empty, whether given or default, reads as null.
  if (!option || option->value.empty()) return nullptr;
  return option->value.c_str();
}

bool CCmdLineParser::ReadOptionString(const std::string& optionFormat) {
  size_t i = 0;
  while (i < optionFormat.size()) {
    if (optionFormat[i] == kPositional) {
      positionals_.push_back(std::make_unique<std::string>());
      ++i;
      continue;
    }
    if (optionFormat[i] != kItemStart) return false;
    // An item ends at the next %; a $ ends it only when no % follows.
    size_t end = optionFormat.find(kItemStart, i + 1);
    if (end == std::string::npos) end = optionFormat.find(kPositional, i + 1);
    if (end == std::string::npos) end = optionFormat.size();
    if (!ReadItem(optionFormat.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

// `item` includes its leading '%'.
bool CCmdLineParser::ReadItem(const std::string& item) {
  if (item.size() < 2) return false;
  auto option = std::make_unique<CCmdLineOption>();
  size_t p = 1;
  if (item[p] == kNotRequired) {
    option->required = false;
    ++p;
  }
  if (p >= item.size()) return false;
  if (item[p] == '[') {
    size_t close = item.find(']', p);
    // The bracket form must be [letter|name] with a name of at least two characters; [w|webwatch],
    // for example, gives letter w and name webwatch.
    if (close == std::string::npos || p + 2 >= close || item[p + 2] != '|') return false;
    option->letter = item[p + 1];
    option->name = item.substr(p + 3, close - (p + 3));
    if (option->name.size() < kMinLongName) return false;
    p = close + 1;
  } else {
    option->letter = item[p];
    ++p;
  }
  if (p < item.size() && item[p] == kRequiresValue) {
    option->kind = OptionKind::kRequiredValue;
  } else if (p < item.size() && item[p] == kHasDefault) {
    if (p + 1 >= item.size()) return false;
    option->kind = OptionKind::kOptionalValue;
    // For ?=close the value becomes close, because the default starts two characters past the ?.
    option->value = item.substr(p + 2);  // the character after "?" is skipped
  }
  options_.push_back(std::move(option));
  return true;
}

bool CCmdLineParser::MatchTokens() {
  size_t missingRequired = 0;
  for (const auto& option : options_) missingRequired += option->required ? 1 : 0;
  // A required option named twice must not stand in for another that is missing.
  std::set<const CCmdLineOption*> requiredSeen;
  size_t filled = 0;

  size_t t = 0;
  while (t < tokens_.size()) {
    const std::string& token = tokens_[t];
    if (!StartsAsOption(token)) {
      // The first token without a leading - starts the positionals, and the number of tokens left
      // must equal the number of $ slots exactly.
      if (tokens_.size() - t != positionals_.size()) return false;
      for (; t < tokens_.size(); ++t, ++filled) *positionals_[filled] = tokens_[t];
      break;
    }
    // Lookup is by long name only, so an option given by its letter, such as -w, is unknown and
    // ends the match with false.
    CCmdLineOption* option = FindByName(token.substr(1));
    if (!option) return false;
    if (!option->required) {
      option->seen = true;
    } else if (requiredSeen.insert(option).second) {
      --missingRequired;
    }
    ++t;
    if (option->kind == OptionKind::kOptionalValue) {
      if (t >= tokens_.size()) break;
      // An optional value is taken only from a token that does not start with -, so -webwatch
      // -filewatch open leaves webwatch at its default.
      if (StartsAsOption(tokens_[t])) continue;
      option->value = tokens_[t++];
    } else if (option->kind == OptionKind::kRequiredValue) {
      if (t >= tokens_.size()) return false;
      option->value = tokens_[t++];  // may begin with '-'
    }
  }
  return filled == positionals_.size() && missingRequired == 0;
}

CCmdLineOption* CCmdLineParser::FindByName(const std::string& name) const {
  for (const auto& option : options_) {
    if (!option->name.empty() && option->name == name) return option.get();
  }
  return nullptr;
}

}  // namespace webbridge
