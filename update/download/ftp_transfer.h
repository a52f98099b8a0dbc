#pragma once
// The FTP side of the segmented downloader: URL split, the control
// connection's command exchange, the size probe and the segment worker.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/download/segment_connection.h"
#include "update/download/segment.h"

namespace update {

inline constexpr std::uint16_t kFtpPort = 21;

struct FtpUrl {
  std::string host;
  std::uint16_t port = kFtpPort;
  std::string path;
  std::string user = "anonymous";
  std::string password = "TxMcaf@";
  bool namesUser = false;  // the URL gave user[:password]@
};

// "ftp://[user[:password]@]host[:port]/path": false without a path or with a bad port.
bool SplitFtpUrl(std::string_view url, FtpUrl* out);

// Who a segment worker logs in as: the URL's user when it names one, else the
// download account.
void SegmentLogin(const FtpUrl& url, std::string* user, std::string* password);

// A control connection: one command, then one whole reply (multi-line replies
// included, so a long banner does not shift the replies after it).
class FtpControl {
 public:
  FtpControl(SegmentConnection connection, const std::atomic<int>* stop)
      : connection_(std::move(connection)), stop_(stop) {}

  // Sends "command[ argument]\r\n" (nothing for an empty command), reads the
  // reply and answers whether its code is the one that command expects.
  bool Exchange(const std::string& command, const std::string& argument = {});

  int code() const { return code_; }
  const std::string& text() const { return text_; }
  const std::string& dataHost() const { return dataHost_; }
  std::uint16_t dataPort() const { return dataPort_; }
  std::int64_t size() const { return size_; }

 private:
  bool ReadReply();
  bool ReadLine(std::string* line);
  bool Accepts(const std::string& command);

  SegmentConnection connection_;
  const std::atomic<int>* stop_;
  std::string pending_;  // bytes received after the last reply
  int code_ = 0;
  std::string text_;
  std::string dataHost_;
  std::uint16_t dataPort_ = 0;
  std::int64_t size_ = -1;
};

// "(h1,h2,h3,h4,p1,p2)" of a 227 reply: false when malformed or the port is below 1024.
bool ParsePassiveReply(const std::string& text, std::string* host, std::uint16_t* port);

// The file's size by SIZE, logged in with the URL's account; -1 on failure.
std::int64_t FtpSizeProbe(const std::string& url, const std::atomic<int>* stop);

// Thread body for a segment of protocol 2; answers the segment's status.
int RunFtpSegment(SegmentRun& run);

}  // namespace update
