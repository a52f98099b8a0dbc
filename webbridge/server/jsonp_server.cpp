#include "webbridge/server/jsonp_server.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "common/text/ascii.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/suite_locator.h"
#include "webbridge/base/suite_program.h"
#include "webbridge/server/http_parser.h"
#include "webbridge/server/jsonp_reply.h"

namespace webbridge {

namespace {

// Pause after a failed accept, so that a lack of descriptors is waited out
// instead of retried at full speed.
constexpr int kAcceptRetryMs = 10;

// What a closing connection still reads and drops: unread bytes would turn
// the close into a reset, which can make the client discard our reply.
constexpr int kDrainLimitBytes = 1 << 20;
constexpr int kDrainIdleMs = 100;  // a client still sending its request sends on at once

struct ReceivedRequest {
  int length = 0;       // bytes in the buffer
  bool failed = false;  // the first receive failed (error in *error)
  bool cutShort = false;  // the buffer filled before the request ended
};

// Receives until the request is complete (or is not HTTP), the buffer is
// full, the peer stops sending, or timeoutMs has passed: a request that
// arrives in pieces is read whole within the same bounds as one receive.
ReceivedRequest ReceiveRequest(platform::TcpConnection& connection, char* buffer, int timeoutMs,
                               int* error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  ReceivedRequest request;
  while (request.length < kReceiveBufferSize) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    int n = connection.Receive(buffer + request.length, kReceiveBufferSize - request.length,
                               static_cast<int>(left.count()), error);
    if (n < 0 && n != platform::kReceiveTimedOut && request.length == 0) request.failed = true;
    if (n <= 0) break;
    request.length += n;
    uint32_t contentLength = 0;
    int headerLength = 0;
    if (CHttpParser::CheckComplete(buffer, request.length, &contentLength, &headerLength) != 0) {
      return request;
    }
  }
  request.cutShort = request.length == kReceiveBufferSize;
  return request;
}

// Reads and drops what the client sent beyond the request, bounded; waits
// for more only when the request was cut short.
void DrainUnread(platform::TcpConnection& connection, bool cutShort) {
  char scratch[4096];
  for (int drained = 0; drained < kDrainLimitBytes;) {
    int n = connection.Receive(scratch, sizeof scratch, cutShort ? kDrainIdleMs : 0);
    if (n <= 0) return;
    drained += n;
  }
}

// A page of another site whose name was made to resolve to this machine
// (DNS rebinding) reaches us under that name: only our own names with the
// port we listen on are served. A request without a Host line comes from no
// browser and is served as ever.
bool NamesThisBridge(const std::vector<std::string>& hosts, uint16_t port) {
  const std::string portSuffix = ":" + std::to_string(port);
  for (const std::string& host : hosts) {
    if (!host.ends_with(portSuffix)) return false;
    std::string_view name(host.data(), host.size() - portSuffix.size());
    if (name != "127.0.0.1" && !str::EqualsIgnoreAsciiCase(name, "localhost")) return false;
  }
  return true;
}

// The folder part of a path, its last separator included.
std::wstring FolderOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"/\\");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

uint16_t BindListenPort(platform::TcpListener& listener, int backlog) {
  for (uint16_t port : kJsonpPorts) {
    int error = 0;
    if (!listener.Listen(port, backlog, &error)) {
      AppendLog(L"监听错误,错误码:" + std::to_wstring(error) + L"\n");
      continue;
    }
    AppendLog(L"VoVedezoVoriZodir.exe=>监听端口" + std::to_wstring(port));
    return port;
  }
  return kNoPort;
}

bool LaunchSuite(const std::wstring& installerId, const std::wstring& arguments) {
  std::wstring program = FindSuiteExecutable(installerId);
  if (program == kUnknown) return false;
  // No shell is involved: the arguments become the program's argv by the
  // Windows command-line rule, so nothing in them can start another program.
  // Arguments reach the layer in UTF-8, which hands them on as the system takes them.
  return OpenSuiteProgram(program, codepage::WideToUtf8(arguments));
}

HttpWatchManager::~HttpWatchManager() { Stop(); }

int HttpWatchManager::Run() {
  uint16_t port = BindListenPort(listener_, limits_.listenBacklog);
  if (port == kNoPort) return 1;  // nothing to accept on: end instead of failing forever
  port_ = port;

  while (WaitForConnectionSlot()) {
    int error = 0;
    platform::TcpConnection connection = listener_.Accept(&error);
    AppendLog(
        L"VoVedezoVoriZodir.exe=>accept(sListen, (struct sockaddr *) &clientAddress, &iaddrSize)");
    if (!connection.valid()) {
      {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        if (stopping_) break;
      }
      AppendLog(L"VoVedezoVoriZodir.exe=>接受客户请求错误");
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
      continue;
    }
    ReapWorkers(false);
    Dispatch(std::move(connection));
  }
  return 0;
}

bool HttpWatchManager::WaitForConnectionSlot() {
  std::unique_lock<std::mutex> lock(connectionsMutex_);
  slotFreed_.wait(lock, [this] {
    return stopping_ ||
           static_cast<int>(serving_.size() + waiting_.size()) < limits_.maxConnections;
  });
  return !stopping_;
}

void HttpWatchManager::Dispatch(platform::TcpConnection connection) {
  // The connection is queued before any thread sees it, so a quick next
  // accept cannot replace it; whichever worker takes it then owns it.
  Worker* fresh = nullptr;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    waiting_.push_back(std::move(connection));
    if (idleWorkers_ >= static_cast<int>(waiting_.size())) {
      workWaiting_.notify_one();
      return;
    }
    fresh = &workers_.emplace_back();
    ++liveWorkers_;
  }
  try {
    fresh->thread = std::thread([this, fresh] { WorkerLoop(fresh); });
  } catch (const std::exception&) {
    // No thread to be had: the connection waits for a busy worker, or, with
    // none alive, goes unanswered; the server goes on.
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    fresh->ended = true;
    ++endedWorkers_;
    --liveWorkers_;
    if (liveWorkers_ == 0) waiting_.clear();
  }
}

void HttpWatchManager::WorkerLoop(Worker* self) {
  std::unique_lock<std::mutex> lock(connectionsMutex_);
  for (;;) {
    ++idleWorkers_;
    workWaiting_.wait_for(lock, std::chrono::milliseconds(limits_.workerIdleMs),
                                 [this] { return stopping_ || !waiting_.empty(); });
    --idleWorkers_;
    if (stopping_ || waiting_.empty()) break;
    platform::TcpConnection connection = std::move(waiting_.front());
    waiting_.pop_front();
    serving_.insert(&connection);
    lock.unlock();
    DataController(connection);
    lock.lock();
  }
  --liveWorkers_;
  ++endedWorkers_;
  self->ended = true;
}

void HttpWatchManager::ReapWorkers(bool all) {
  std::list<Worker> ended;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    if (!all && endedWorkers_ == 0) return;
    endedWorkers_ = 0;
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (all || it->ended) ended.splice(ended.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& worker : ended) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void HttpWatchManager::Stop() {
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    if (stopping_) return;
    stopping_ = true;
    for (platform::TcpConnection* connection : serving_) connection->Shutdown();
    waiting_.clear();
    workWaiting_.notify_all();
    slotFreed_.notify_all();
  }
  listener_.Shutdown();
  Join();
  // Only the listener starts workers, and it has ended.
  ReapWorkers(true);
}

int HttpWatchManager::ServingConnections() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return static_cast<int>(serving_.size());
}

int HttpWatchManager::ConnectionThreads() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return liveWorkers_;
}

std::string HttpWatchManager::VersionText() {
  std::lock_guard<std::mutex> lock(versionMutex_);
  if (versionText_.empty()) {
    std::wstring program = FindSuiteExecutable(kSuiteInstallerId);
    if (program != kUnknown)
      versionText_ = GetProductVersionText(FolderOf(program) + kVersionFileName);
  }
  return versionText_.empty() ? codepage::WideToAcp(kUnknown) : versionText_;
}

void HttpWatchManager::DataController(platform::TcpConnection& connection) {
  AppendLog(L"VoVedezoVoriZodir.exe=>DWORD WINAPI DataController( LPVOID pSocket ) begin:");

  std::vector<char> buffer(kReceiveBufferSize + 1);
  int error = 0;
  ReceivedRequest request =
      ReceiveRequest(connection, buffer.data(), limits_.receiveTimeoutMs, &error);
  if (request.failed) AppendLog(L"接受数据包长度错误");
  const int received = request.length;
  if (received > 0) {
    buffer[received] = '\0';
    CHttpParser parser(buffer.data(), received);
    const bool forUs = NamesThisBridge(parser.hosts, port_);
    if (!forUs) AppendLog(L"VoVedezoVoriZodir.exe=>Host不是本机地址,拒绝请求");
    std::string callback = parser.GetParam("jsoncallback");
    std::string body;
    // A callback that is not a plain name is not echoed into the page's script.
    if (forUs && IsPlainCallback(callback))
      body = BuildJsonpBody(callback, codepage::WideToAcp(kSuiteDisplayName), VersionText());
    std::string reply = forUs ? BuildResponse(body) : std::string(kForbiddenReply);
    if (!connection.SendAll(reply.data(), reply.size(), &error))
      AppendLog(L"ResponseMsg失败!错误码 : " + std::to_wstring(error) + L"\n");

    if (forUs && str::AsciiLower(parser.GetPath()) == kMessagePath) {
      std::string message = parser.GetParam("msg_body");
      if (!message.empty())
        LaunchSuite(kSuiteInstallerId, kMessagePrefix + codepage::AcpToWide(message));
    }
    DrainUnread(connection, request.cutShort);
  }

  {
    // Out of Stop's reach before the descriptor goes.
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    serving_.erase(&connection);
    connection.Close();
    slotFreed_.notify_one();  // only the listener waits for it
  }
  AppendLog(L"VoVedezoVoriZodir.exe=>DWORD WINAPI DataController( LPVOID pSocket ) end:");
}

}  // namespace webbridge
