/*
 * Handles downloads over FTP. It splits ftp URLs, parses PASV replies, and runs a control
 * connection that sends a command and judges the reply code that must follow it. FtpSizeProbe logs
 * in, switches to binary, asks for SIZE and quits. Each range worker logs in the same way, opens
 * the passive data connection, sends REST with its offset and then RETR. It writes each received
 * block at its place in the target and commits the new done count to the state file. At the end it
 * sends ABOR, reads one more reply and sends QUIT.
 */
#include "update/download/ftp_transfer.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/text/ascii.h"
#include "platform/positional_file.h"
#include "update/base/update_log.h"
#include "update/download/segment_connection.h"
#include "update/download/segment_state_file.h"

namespace update {

namespace {

// Caps both a single unterminated line and the total size of a multi-line reply.
constexpr std::size_t kReplyLimit = 64 * 1024;  // a peer that never ends its reply is dropped
constexpr std::size_t kReceivePiece = 1024;
constexpr const char* kSegmentUser = "guest";
constexpr const char* kSegmentPassword = "qv";

// Accepts only non-empty, all-digit text that fits in 64 bits. For example, "8o" stops at 'o' and
// fails, and a sign or an overflow fails too.
bool ParseNumber(std::string_view text, std::uint64_t* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// All of the first three characters must be digits. Anything after them is ignored here.
bool ReplyCode(const std::string& line, int* code) {
  if (line.size() < 3) return false;
  std::uint64_t value = 0;
  if (!ParseNumber(std::string_view(line).substr(0, 3), &value)) return false;
  *code = static_cast<int>(value);
  return true;
}

}  // namespace

bool SplitFtpUrl(std::string_view url, FtpUrl* out) {
  constexpr std::size_t kSchemeLength = 6;  // "ftp://"
  // The first six characters are taken as the scheme without being compared, so any letter case
  // passes.
  if (url.size() <= kSchemeLength) return false;
  std::string_view rest = url.substr(kSchemeLength);
  std::size_t slash = rest.find('/');
  // A URL with no '/' after the host, meaning no path, is refused.
  if (slash == std::string_view::npos) return false;
  FtpUrl parsed;
  parsed.path = std::string(rest.substr(slash));
  std::string_view authority = rest.substr(0, slash);
  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    std::string_view account = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::size_t colon = account.find(':');
    parsed.user = std::string(account.substr(0, colon));
    if (colon != std::string_view::npos) parsed.password = std::string(account.substr(colon + 1));
    parsed.namesUser = true;
  }
  // A port in the URL is the server's port; ignoring it would send the
  // session to another service, or nowhere.
  std::size_t colon = authority.find(':');
  // The host and port keep FtpUrl's defaults when the URL gives none; the tests show port 21 and
  // an anonymous account.
  parsed.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!ParseNumber(authority.substr(colon + 1), &port) || port == 0 || port > 65535) return false;
    parsed.port = static_cast<std::uint16_t>(port);
  }
  if (parsed.host.empty()) return false;
  *out = std::move(parsed);
  return true;
}

// The ranges use the URL's account only when the URL names a user, with an empty password if none
// was given. Otherwise they use the fixed segment account.
void SegmentLogin(const FtpUrl& url, std::string* user, std::string* password) {
  *user = url.namesUser ? url.user : kSegmentUser;
  *password = url.namesUser ? url.password : kSegmentPassword;
}

bool ParsePassiveReply(const std::string& text, std::string* host, std::uint16_t* port) {
  // The ')' is searched for only after the '(', so a stray ')' earlier in the text is not matched.
  std::size_t open = text.find('('), close = text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return false;
  std::string inside = text.substr(open + 1, close - open - 1);
  // Six numbers need at least eleven characters ("1,2,3,4,5,6"), so shorter text fails early. The
  // count check below catches the rest.
  if (inside.size() <= 9) return false;
  std::vector<std::uint64_t> numbers;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = inside.find(',', from);
    std::uint64_t value = 0;
    // Each piece between commas is trimmed. An empty piece or a value over 255 fails the whole
    // reply.
    if (!ParseNumber(str::Trim(std::string_view(inside).substr(from, comma - from)), &value) || value > 255) {
      return false;
    }
    numbers.push_back(value);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (numbers.size() != 6) return false;
  // For example, 195,80 gives 195 * 256 + 80 = 50000. Ports up to 1023 are refused, so 3,255
  // (1023) fails.
  const std::uint64_t dataPort = numbers[4] * 256 + numbers[5];
  if (dataPort <= 1023) return false;
  *host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
          "." + std::to_string(numbers[3]);
  *port = static_cast<std::uint16_t>(dataPort);
  return true;
}

// Bytes after the first newline stay in pending_ for the next call. The call fails on a closed or
// stopped connection, or when more than 64 KiB arrive without a newline.
bool FtpControl::ReadLine(std::string* line) {
  for (;;) {
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pending_.erase(0, end + 1);
      return true;
    }
    if (pending_.size() > kReplyLimit) return false;
    char buffer[kReceivePiece];
    int n = ReceiveSome(connection_, buffer, sizeof buffer, stop_);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool FtpControl::ReadReply() {
  std::string line;
  if (!ReadLine(&line) || !ReplyCode(line, &code_)) return false;
  // text_ is what follows the code and its separator on the first line. This is where PASV and
  // SIZE replies carry their values.
  text_ = line.size() > 4 ? line.substr(4) : std::string();
  if (line.size() > 3 && line[3] == '-') {
    // A multi-line reply ends with a line of the same code and a space.
    const std::string last = line.substr(0, 3) + " ";
    std::size_t total = line.size();
    // Continuation lines are read and dropped until one begins with the code and a space, or is
    // just the code.
    do {
      if (!ReadLine(&line)) return false;
      total += line.size();
      if (total > kReplyLimit) return false;
    } while (!line.starts_with(last) && line != last.substr(0, 3));
  }
  return true;
}

bool FtpControl::Accepts(const std::string& command) {
  // Any 5xx code is a refusal. An empty command, used for the greeting or the reply after ABOR,
  // accepts every other code.
  if (code_ >= 500) return false;
  if (command.empty()) return true;
  if (command == "PWD") return code_ == 257;
  if (command == "CWD") return code_ == 250;
  if (command == "USER") return code_ == 230 || code_ == 331;
  if (command == "PASS") return code_ == 230;
  if (command == "TYPE") return code_ == 200;
  // Acceptance also stores the data address, so dataHost and dataPort are only meaningful after a
  // PASV that returned true.
  if (command == "PASV") return code_ == 227 && ParsePassiveReply(text_, &dataHost_, &dataPort_);
  if (command == "SIZE") {
    std::uint64_t value = 0;
    if (code_ != 213 || !ParseNumber(str::Trim(text_), &value)) return false;
    size_ = static_cast<std::int64_t>(value);
    return true;
  }
  if (command == "REST") return code_ == 350;
  // 125: the passive data connection was already open, as it is here.
  if (command == "RETR") return code_ == 150 || code_ == 125;
  if (command == "ABOR") return code_ == 226 || code_ == 426;
  if (command == "QUIT") return code_ == 221;
  return false;
}

// An empty command sends nothing and only reads and judges the next reply.
bool FtpControl::Exchange(const std::string& command, const std::string& argument) {
  if (!command.empty()) {
    std::string line = command;
    if (!argument.empty()) line += " " + argument;
    line += "\r\n";
    if (!connection_.SendAll(line.data(), line.size())) return false;
  }
  return ReadReply() && Accepts(command);
}

// Returns -1 on any failure. The QUIT reply is not checked, because the size is already known by
// then.
std::int64_t FtpSizeProbe(const std::string& url, const std::atomic<int>* stop) {
  FtpUrl where;
  if (!SplitFtpUrl(url, &where)) {
    TraceDebug("SplitUrl error\n");
    return -1;
  }
  auto connection = ConnectWithTime(where.host, where.port, stop);
  if (!connection.valid()) {
    TraceDebug("Ftp ConnWithTime error\n");
    return -1;
  }
  FtpControl control(std::move(connection), stop);
  // Servers refuse SIZE in ASCII mode, where a size would not be the file's.
  if (!control.Exchange("") || !control.Exchange("USER", where.user) ||
      (control.code() != 230 && !control.Exchange("PASS", where.password)) || !control.Exchange("TYPE", "I") ||
      !control.Exchange("SIZE", where.path)) {
    return -1;
  }
  control.Exchange("QUIT");
  return control.size();
}

namespace {

class FtpSegmentWorker {
 public:
  explicit FtpSegmentWorker(SegmentRun& run) : run_(run), seg_(*run.segment) {}

  int Run() {
    // A range that is already complete is only marked done in the state file, with no connection
    // opened.
    if (seg_.done >= seg_.length) return Finish();
    auto connection = ConnectWithTime(seg_.host, static_cast<std::uint16_t>(seg_.port), run_.stop);
    if (!connection.valid()) {
      TraceDebug("conn fail");
      return -1;
    }
    FtpControl control(std::move(connection), run_.stop);
    SegmentConnection data;
    // Transfer returns true once RETR was accepted, even if the data then stopped. ABOR, the next
    // reply and QUIT are sent only in that case. A refused command just drops the connection.
    if (Transfer(control, &data)) {
      if (control.Exchange("ABOR")) {
        control.Exchange("");
        control.Exchange("QUIT");
      } else {
        TraceDebug("ftp abor fail");
      }
    }
    // Without every byte, the record's current status is returned.
    return seg_.done == seg_.length ? Finish() : seg_.status;
  }

 private:
  int Finish() {
    run_.state->Commit(seg_, [](SegmentRecord& r) { r.status = 0; });
    return 0;
  }

  static bool Step(bool accepted, const char* failure) {
    if (!accepted) TraceDebug("%s", failure);
    return accepted;
  }

  // Logs in and receives the range; false when a command was refused.
  bool Transfer(FtpControl& control, SegmentConnection* data) {
    if (!Step(control.Exchange(""), "ftp cmd fail") || !Step(control.Exchange("USER", seg_.user), "ftp user fail")) {
      return false;
    }
    if (control.code() != 230 && !Step(control.Exchange("PASS", seg_.password), "ftp pass fail")) return false;
    if (!Step(control.Exchange("TYPE", "I"), "ftp type fail") || !Step(control.Exchange("PASV"), "ftp pasv fail")) {
      return false;
    }
    *data = ConnectWithTime(control.dataHost(), control.dataPort(), run_.stop);
    // The data connection is opened after PASV and before REST and RETR. REST resumes at the
    // range's start plus what it already has.
    if (!Step(data->valid(), "conn2 fail") ||
        !Step(control.Exchange("REST", std::to_string(seg_.start + seg_.done)), "ftp rest fail") ||
        !Step(control.Exchange("RETR", seg_.path), "ftp retr fail")) {
      return false;
    }
    std::vector<char> block(seg_.blockSize);
    while (seg_.remaining() > 0 && !run_.stopping()) {
      // For example, with 40000 bytes left and a 204800-byte block, one read asks for all 40000.
      const std::size_t want = std::min<std::uint64_t>(seg_.remaining(), block.size());
      const std::size_t got = ReceiveExactly(*data, block.data(), want, run_.stop, run_.progress);
      // Bytes that arrived before a cut are kept, like whole blocks.
      if (got > 0 && !run_.target->WriteAt(seg_.start + seg_.done, block.data(), got)) {
        // Written bytes failed: the count is taken back out of progress, and done is not advanced.
        run_.progress(-static_cast<std::int64_t>(got));
        TraceDebug("ftp write fail");
        break;
      }
      // done is committed after every block, so a cut or a stop loses none of the bytes already
      // written.
      run_.state->Commit(seg_, [&](SegmentRecord& r) { r.done += got; });
      if (got < want) {
        TraceDebug("ftp RecvN fail");
        break;
      }
    }
    return true;
  }

  SegmentRun& run_;
  SegmentRecord& seg_;
};

}  // namespace

int RunFtpSegment(SegmentRun& run) { return FtpSegmentWorker(run).Run(); }

}  // namespace update
