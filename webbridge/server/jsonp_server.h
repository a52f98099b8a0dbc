#pragma once
// The bridge's local JSONP server: a listener on the first free port of a
// fixed list and one short-lived thread per connection, each answering one
// request and, for the message path, starting the suite's main program.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/tcp_socket.h"
#include "webbridge/shell/my_thread.h"

namespace webbridge {

// Pages find the bridge by trying these in order.
inline constexpr uint16_t kJsonpPorts[] = {59191, 59291, 59391, 59491, 59591};
inline constexpr uint16_t kNoPort = 0xFFFF;

// One receive per request: bytes past this are never read, so it is also the
// largest request the server holds.
inline constexpr int kReceiveBufferSize = 10240;

// What keeps clients from exhausting the bridge. Browsers on this machine send
// their request right after connecting; pages ask a few things at a time.
struct ServerLimits {
  int receiveTimeoutMs = 5000;  // a connection that sends nothing is closed then
  int maxConnections = 512;     // connection threads alive at once; more wait in the backlog
  int listenBacklog = 128;      // a busy moment queues instead of making browsers retry
};

inline constexpr char kMessagePath[] = "/jsonp/message.php";
inline constexpr wchar_t kMessagePrefix[] = L"FromWeb&";
inline constexpr wchar_t kSuiteDisplayName[] = L"DoRevide V3";
inline constexpr wchar_t kVersionFileName[] = L"Zu ZE Zivud.exe";

// Tries the ports in order on `listener` (logging each failure); the port it
// listens on, or kNoPort.
uint16_t BindListenPort(platform::TcpListener& listener, int backlog);

// Starts the suite's main program through the shell, hidden, with `arguments`
// as its command line; true when it was started.
bool LaunchSuite(const std::wstring& installerId, const std::wstring& arguments);

class HttpWatchManager : public MyThread {
 public:
  HttpWatchManager() = default;
  explicit HttpWatchManager(const ServerLimits& limits) : limits_(limits) {}
  ~HttpWatchManager() override;

  // The listener: 1 when no port could be used (after its log line), 0 once
  // stopped. Otherwise it serves until Stop.
  int Run() override;

  // Ends the listener and every connection, and waits for their threads.
  void Stop();

  // The port listened on, kNoPort before and when none could be used.
  uint16_t port() const { return port_; }

  // The suite's product version, looked up until found and then kept;
  // "UNKNOW" while it cannot be found.
  std::string VersionText();

 private:
  // Serves one request on `connection` (on a thread of its own) and closes it.
  void DataController(platform::TcpConnection connection);
  bool WaitForConnectionSlot();

  const ServerLimits limits_;
  platform::TcpListener listener_;
  std::atomic<uint16_t> port_{kNoPort};

  boost::mutex versionMutex_;
  std::string versionText_;

  boost::mutex connectionsMutex_;
  boost::condition_variable connectionsChanged_;
  std::set<platform::TcpConnection*> connections_;
  int connectionThreads_ = 0;
  bool stopping_ = false;
};

}  // namespace webbridge
