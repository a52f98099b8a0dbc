/*
 * Converts between a command-line string and an argument list under the runtime's quoting rule.
 * SplitCommandLine walks the text once, collecting each argument character by character.
 * QuoteArgument wraps one argument so that this walk gives it back unchanged, and JoinCommandLine
 * puts quoted arguments together with single spaces.
 */
#include "platform/command_line.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  // Everything after the first NUL is cut before scanning, so "a b\0c d" gives only "a" and "b".
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && IsSeparator(text[i])) ++i;
    if (i >= n) break;

    std::string arg;
    bool quoted = false;
    while (i < n) {
      size_t backslashes = 0;
      while (i < n && text[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && text[i] == '"') {
        // Example: three backslashes and a quote give 3/2 = 1 backslash and, 3 being odd, a
        // literal quote; four give two backslashes and the quote toggles the run.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(backslashes, '\\');
      if (i >= n || (!quoted && IsSeparator(text[i]))) break;
      arg += text[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteArgument(std::string_view argument) {
  // Empty text is quoted, or splitting would drop it; backslashes alone need no quotes because
  // only a following quote changes their meaning.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes sit before the closing quote, so they are doubled too.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& arg : arguments) {
    if (!out.empty()) out += ' ';
    out += QuoteArgument(arg);
  }
  return out;
}

}  // namespace platform
