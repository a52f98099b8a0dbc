/*
 * Writes and reads back the suite-sim record, which holds one JSON object per line appended by
 * each program. Recorder builds each line from hand-escaped pieces. Append puts the common time,
 * pid, program, role and edition fields in front and appends the line to the file RecordPath
 * picks. On the reading side, ReadRecord splits the file at newlines and hands each line to
 * LineParser, which accepts only the flat shape the writer produces: string, integer and
 * string-array values. RecordLine keeps every value as text and gathers array items in argv.
 */
#include "tools/suite-sim/record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/machine_root.h"
#include "platform/process.h"

namespace suite_sim {

namespace {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The leading comma lets every pair after the first be appended as is; Append writes its first
// pair, time, without one. quotedValue must already be quoted JSON or a bare integer.
std::string Field(std::string_view key, std::string_view quotedValue) {
  return "," + Quote(key) + ":" + std::string(quotedValue);
}

// Minimal reader for the lines written above.
class LineParser {
 public:
  explicit LineParser(std::string_view text) : s_(text) {}

  // Adds to what out already holds and answers false on anything after the closing brace. An empty
  // object {} is accepted and gives no fields.
  bool Parse(RecordLine* out) {
    Skip();
    if (!Eat('{')) return false;
    Skip();
    if (Eat('}')) return AtEnd();
    do {
      Skip();
      std::string key;
      if (!String(&key)) return false;
      Skip();
      if (!Eat(':')) return false;
      Skip();
      // Items of any array go to the single argv list whatever the key, and the key itself maps to
      // an empty string, so Get on it answers empty.
      if (Peek() == '[') {
        ++i_;
        Skip();
        if (!Eat(']')) {
          do {
            Skip();
            std::string item;
            if (!String(&item)) return false;
            out->argv.push_back(std::move(item));
            Skip();
          } while (Eat(','));
          if (!Eat(']')) return false;
        }
        out->fields[key] = "";
      } else if (Peek() == '"') {
        // String appends to the map entry, which operator[] has just created empty for a new key.
        if (!String(&out->fields[key])) return false;
      } else {
        // An integer is kept as its text; -42 is stored as "-42" and converted only by
        // RecordLine::Number.
        size_t start = i_;
        if (Peek() == '-') ++i_;
        while (Peek() >= '0' && Peek() <= '9') ++i_;
        if (i_ == start) return false;
        out->fields[key] = std::string(s_.substr(start, i_ - start));
      }
      Skip();
    } while (Eat(','));
    return Eat('}') && AtEnd();
  }

 private:
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    // Peek answers '\0' past the end, so the bound check keeps Eat('\0') from succeeding there.
    if (Peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  // Carriage returns count as blank space, so a file with CRLF line ends still parses line by
  // line.
  void Skip() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r') ++i_;
  }
  bool AtEnd() {
    Skip();
    return i_ == s_.size();
  }
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          unsigned value = 0;
          for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          // Only control characters are written this way.
          if (value >= 0x20) return false;
          *out += static_cast<char>(value);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// SUITE_SIM_RECORD wins when set and non-empty. Otherwise the file lies under the machine root, or
// under the state root when the machine root is empty; with machine root /tmp/m the path is
// /tmp/m/suite-sim/record.jsonl.
std::string RecordPath() {
  if (std::string path = platform::EnvironmentValue("SUITE_SIM_RECORD"); !path.empty()) return path;
  const std::string& root = platform::MachineRoot();
  return (root.empty() ? platform::StateRoot() : root) + "/suite-sim/record.jsonl";
}

Recorder::Recorder(std::string program, std::string role, std::string edition)
    : program_(std::move(program)), role_(std::move(role)), edition_(std::move(edition)) {}

void Recorder::Start(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& path) {
  std::string list = "[";
  // No comma before the first item, so an empty argv gives [] and {"a","b"} gives ["a","b"].
  for (size_t i = 0; i < argv.size(); ++i) list += (i ? "," : "") + Quote(argv[i]);
  list += "]";
  Append(Field("event", Quote("start")) + Field("argv", list) + Field("cwd", Quote(cwd)) +
         Field("path", Quote(path)));
}

void Recorder::Event(std::string_view event, const std::map<std::string, std::string>& extra,
                     const std::map<std::string, std::int64_t>& numbers) {
  std::string fields = Field("event", Quote(event));
  // std::map iterates in key order, so the string fields follow sorted by key and then the integer
  // fields, written unquoted.
  for (const auto& [key, value] : extra) fields += Field(key, Quote(value));
  for (const auto& [key, value] : numbers) fields += Field(key, std::to_string(value));
  Append(fields);
}

void Recorder::Append(const std::string& fields) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  // The time of day is the distance from midnight UTC of the same instant, so the date and clock
  // in the stamp always agree with each other and with epochMs.
  auto day = floor<days>(now);
  year_month_day date(day);
  hh_mm_ss<milliseconds> clock(duration_cast<milliseconds>(now - day));
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  // time opens the object without a comma; every other pair, including the caller's fields, brings
  // its own comma from Field.
  std::string line = "{" + Quote("time") + ":" + Quote(stamp) + Field("epochMs", std::to_string(ms)) +
                     Field("pid", std::to_string(platform::CurrentProcessId())) +
                     Field("program", Quote(program_)) + Field("role", Quote(role_)) +
                     Field("edition", Quote(edition_)) + fields + "}\n";

  const std::string path = RecordPath();
  // Creates the parent folders first. A path with no slash, or with only a leading one, has no
  // folder to create.
  if (const size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0)
    platform::CreateFolders(path.substr(0, slash));
  // Several programs of the suite append at once; each line lands whole.
  platform::AppendToFile(path, line);
}

std::string RecordLine::Get(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

std::int64_t RecordLine::Number(const std::string& key) const {
  std::string text = Get(key);
  // strtoll reads the leading digits and stops at the first other character, so "12ms" gives 12
  // and text without digits gives 0.
  return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

bool ParseRecordLine(std::string_view text, RecordLine* out) {
  RecordLine line;
  // Parses into a fresh line so out stays untouched when parsing fails.
  if (!LineParser(text).Parse(&line)) return false;
  *out = std::move(line);
  return true;
}

std::vector<RecordLine> ReadRecord(const std::string& path) {
  std::vector<RecordLine> lines;
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes)) return lines;
  size_t start = 0;
  // A final newline ends the loop because start then equals the size, and a last line without one
  // is still parsed. Blank or malformed lines are skipped, so a partly written line does not stop
  // the lines after it from being read.
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    RecordLine line;
    if (ParseRecordLine(std::string_view(bytes).substr(start, end - start), &line)) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace suite_sim
