#pragma once
// The bridge's local JSONP server: a listener on the first free port of a
// fixed list and one thread per connection being served, each answering one
// request and, for the message path, starting the suite's main program.
// Connection threads are kept for the next connection for a while instead of
// being made anew for each one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/tcp_socket.h"
#include "webbridge/base/my_thread.h"

namespace webbridge {

// Pages find the bridge by trying these in order.
inline constexpr uint16_t kJsonpPorts[] = {59191, 59291, 59391, 59491, 59591};
inline constexpr uint16_t kNoPort = 0xFFFF;

// The largest request the server holds: one that has not ended within it is
// answered as it stands, and what follows is read and dropped.
inline constexpr int kReceiveBufferSize = 10240;

// What keeps clients from exhausting the bridge. Browsers on this machine send
// their request right after connecting; pages ask a few things at a time.
struct ServerLimits {
  int receiveTimeoutMs = 5000;  // a connection that sends nothing is closed then
  int maxConnections = 512;     // connections served or waiting at once; more wait in the backlog
  int listenBacklog = 128;      // a busy moment queues instead of making browsers retry
  int workerIdleMs = 10000;     // a connection thread without work this long ends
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

// The JSONP server: its Run is the listener.
class HttpWatchManager : public MyThread {
 public:
  HttpWatchManager() = default;
  explicit HttpWatchManager(const ServerLimits& limits) : limits_(limits) {}
  // Stops and joins every thread of the server.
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

  // Connections taken by a worker and not yet closed; for tests.
  int ServingConnections() const;
  // Connection threads alive (serving or waiting for work); for tests.
  int ConnectionThreads() const;

 private:
  // One connection thread. It serves connections one after the other and
  // ends after workerIdleMs without work; the listener joins it then.
  struct Worker {
    std::thread thread;
    bool ended = false;
  };

  // Hands an accepted connection to an idle worker, or to a new one.
  void Dispatch(platform::TcpConnection connection);
  void WorkerLoop(Worker* self);
  // Serves one request on `connection` and closes it.
  void DataController(platform::TcpConnection& connection);
  bool WaitForConnectionSlot();
  // Joins the workers that have ended; all of them when `all` (after Stop).
  void ReapWorkers(bool all);

  const ServerLimits limits_;
  platform::TcpListener listener_;
  std::atomic<uint16_t> port_{kNoPort};

  std::mutex versionMutex_;
  std::string versionText_;

  mutable std::mutex connectionsMutex_;
  // Apart, so a new connection wakes one idle worker and not every thread.
  std::condition_variable workWaiting_;  // a connection waits for a worker; stop
  std::condition_variable slotFreed_;    // the listener may accept again; stop
  std::deque<platform::TcpConnection> waiting_;   // accepted, not yet taken by a worker
  std::set<platform::TcpConnection*> serving_;
  std::list<Worker> workers_;  // touched by the listener and Stop; `ended` under the lock
  int idleWorkers_ = 0;
  int liveWorkers_ = 0;
  int endedWorkers_ = 0;  // ended and not yet joined
  bool stopping_ = false;
};

}  // namespace webbridge
