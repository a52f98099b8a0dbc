#include "webbridge/server/jsonp_server.h"

#include <exception>
#include <memory>
#include <vector>

#include <boost/thread/locks.hpp>

#include "common/codepage.h"
#include "platform/process.h"
#include "webbridge/server/http_parser.h"
#include "webbridge/server/jsonp_reply.h"
#include "webbridge/shell/log_sink.h"
#include "webbridge/shell/suite_locator.h"

namespace webbridge {

namespace {

// Pause after a failed accept, so that a lack of descriptors is waited out
// instead of retried at full speed.
constexpr int kAcceptRetryMs = 10;

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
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
  int result = platform::ShellOpen(codepage::WideToUtf8(program), codepage::WideToAcp(arguments),
                                   "", platform::ShowWindow::Hidden);
  return result > 32;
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
        boost::lock_guard<boost::mutex> lock(connectionsMutex_);
        if (stopping_) break;
      }
      AppendLog(L"VoVedezoVoriZodir.exe=>接受客户请求错误");
      boost::this_thread::sleep_for(boost::chrono::milliseconds(kAcceptRetryMs));
      continue;
    }
    // The thread owns its connection from the start, so a quick next accept
    // cannot replace it.
    auto owned = std::make_shared<platform::TcpConnection>(std::move(connection));
    {
      boost::lock_guard<boost::mutex> lock(connectionsMutex_);
      ++connectionThreads_;
    }
    try {
      boost::thread([this, owned] { DataController(std::move(*owned)); }).detach();
    } catch (const std::exception&) {
      // No thread to be had: this client goes unanswered, the server goes on.
      boost::lock_guard<boost::mutex> lock(connectionsMutex_);
      --connectionThreads_;
      connectionsChanged_.notify_all();
    }
  }
  return 0;
}

bool HttpWatchManager::WaitForConnectionSlot() {
  boost::unique_lock<boost::mutex> lock(connectionsMutex_);
  connectionsChanged_.wait(
      lock, [this] { return stopping_ || connectionThreads_ < limits_.maxConnections; });
  return !stopping_;
}

void HttpWatchManager::Stop() {
  {
    boost::lock_guard<boost::mutex> lock(connectionsMutex_);
    if (stopping_) return;
    stopping_ = true;
    for (platform::TcpConnection* connection : connections_) connection->Shutdown();
    connectionsChanged_.notify_all();
  }
  listener_.Shutdown();
  boost::thread& listenerThread = threadHandle();
  if (listenerThread.joinable() && listenerThread.get_id() != boost::this_thread::get_id())
    listenerThread.join();
  boost::unique_lock<boost::mutex> lock(connectionsMutex_);
  connectionsChanged_.wait(lock, [this] { return connectionThreads_ == 0; });
}

std::string HttpWatchManager::VersionText() {
  boost::lock_guard<boost::mutex> lock(versionMutex_);
  if (versionText_.empty()) {
    std::wstring program = FindSuiteExecutable(kSuiteInstallerId);
    if (program != kUnknown)
      versionText_ = GetProductVersionText(FolderOf(program) + kVersionFileName);
  }
  return versionText_.empty() ? codepage::WideToAcp(kUnknown) : versionText_;
}

void HttpWatchManager::DataController(platform::TcpConnection connection) {
  {
    boost::lock_guard<boost::mutex> lock(connectionsMutex_);
    connections_.insert(&connection);
    if (stopping_) connection.Shutdown();
  }
  AppendLog(L"VoVedezoVoriZodir.exe=>DWORD WINAPI DataController( LPVOID pSocket ) begin:");

  std::vector<char> buffer(kReceiveBufferSize + 1);
  int error = 0;
  int received = connection.Receive(buffer.data(), kReceiveBufferSize, limits_.receiveTimeoutMs,
                                    &error);
  if (received < 0 && received != platform::kReceiveTimedOut) AppendLog(L"接受数据包长度错误");
  if (received > 0) {
    buffer[received] = '\0';
    CHttpParser parser(buffer.data(), received);
    std::string callback = parser.GetParam("jsoncallback");
    std::string body;
    // A callback that is not a plain name is not echoed into the page's script.
    if (IsPlainCallback(callback))
      body = BuildJsonpBody(callback, codepage::WideToAcp(kSuiteDisplayName), VersionText());
    std::string reply = BuildResponse(body);
    if (!connection.SendAll(reply.data(), reply.size(), &error))
      AppendLog(L"ResponseMsg失败!错误码 : " + std::to_wstring(error) + L"\n");

    if (LowerAscii(parser.GetPath()) == kMessagePath) {
      std::string message = parser.GetParam("msg_body");
      if (!message.empty())
        LaunchSuite(kSuiteInstallerId, kMessagePrefix + codepage::AcpToWide(message));
    }
  }

  {
    boost::lock_guard<boost::mutex> lock(connectionsMutex_);
    connections_.erase(&connection);
  }
  connection.Close();
  AppendLog(L"VoVedezoVoriZodir.exe=>DWORD WINAPI DataController( LPVOID pSocket ) end:");
  boost::lock_guard<boost::mutex> lock(connectionsMutex_);
  --connectionThreads_;
  connectionsChanged_.notify_all();
}

}  // namespace webbridge
