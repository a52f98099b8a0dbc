/*
 * Lets message windows in different processes reach each other through one listener thread per
 * process. Start binds this process's window socket and starts Run, which polls a wake eventfd,
 * that socket, one listening socket per published class, and each open request. Read gathers a
 * header and payload, and Dispatch answers posts and probes at once. A send is handed to
 * SendLocalAsync; its callback Complete queues the result and wakes Run, which sends the reply.
 * All state shared with other threads sits under mu_, and every change to it is followed by Wake
 * so Run rebuilds its poll set.
 */
#include "platform/window_link_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/abstract_socket.h"
#include "platform/machine_root.h"

namespace platform::window_link {
namespace {

using Clock = std::chrono::steady_clock;

// A peer gets this long to deliver its whole request; a silent or slow one
// is dropped instead of holding a slot.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// Client socket timeout for post and probe requests.
constexpr int kPostReplyTimeoutMs = 5000;
// How long FindClass waits for each class socket to send its handle.
constexpr int kFindTimeoutMs = 2000;
// Accept turns away peers beyond this count; the refused socket closes as its UniqueFd leaves
// scope.
constexpr std::size_t kMaxConnections = 64;

// The pid sits in the top 32 bits and a serial in the low 32: handle 0x0000123400000007 gives pid
// 4660, serial 7.
std::uint32_t PidOf(WindowHandle h) { return static_cast<std::uint32_t>(h >> 32); }

// One accepted request. The byte counts let Read resume after EAGAIN. Run does not poll a
// connection while waiting is set, and the deadline is checked only while it is clear.
struct Connection {
  std::uint64_t id = 0;
  UniqueFd fd;
  FrameHeader header{};
  std::size_t headerBytes = 0;
  std::vector<char> payload;
  std::size_t payloadBytes = 0;
  CopyDataStruct copyData{};  // what lParam points to while a send runs
  bool waiting = false;       // a send is queued at the window
  Clock::time_point deadline;
};

// A published class: the listening socket that answers finders with the handle.
struct ClassName {
  std::string name;
  WindowHandle handle;
  UniqueFd fd;
};

class Listener {
 public:
  // Never destroyed: a thread that ends the process with exit() may still
  // post while static objects go away. The thread itself is stopped by
  // StopAtExit.
  static Listener& Get() {
    static auto* listener = new Listener;
    return *listener;
  }

  bool Start();
  void Stop();
  bool Publish(const std::string& className, WindowHandle handle);
  void Unpublish(WindowHandle handle);
  void Complete(std::uint64_t connectionId, std::intptr_t result, bool ran);

 private:
  void Run();
  void Wake();
  void Accept(std::vector<std::unique_ptr<Connection>>* connections);
  void AnswerFind(int fd, WindowHandle handle);
  // False when the connection is finished (answered or dropped).
  bool Read(Connection* c);
  bool Dispatch(Connection* c);
  static void Reply(Connection* c, bool delivered, std::intptr_t result);

  std::mutex mu_;
  std::condition_variable applied_;
  std::thread thread_;
  bool started_ = false;
  bool stopped_ = false;
  UniqueFd wake_;
  UniqueFd windowSocket_;
  std::vector<ClassName> classes_;
  std::vector<UniqueFd> toClose_;  // closed by the thread, which may be polling them
  // requested_ counts Unpublish tickets; Run sets applied_count_ to it at the top of each round,
  // after closing toClose_.
  std::uint64_t requested_ = 0, applied_count_ = 0;
  // Connection id with (result, ran), pushed by Complete from window threads and drained by Run.
  std::vector<std::pair<std::uint64_t, std::pair<std::intptr_t, bool>>> completions_;
  std::uint64_t nextConnection_ = 1;
};

// Created as a static local on the first successful Start, so its destructor joins the thread at
// exit.
struct StopAtExit {
  ~StopAtExit() { Listener::Get().Stop(); }
};

// Runs once; later calls report whether that first start succeeded and has not stopped. A failed
// start leaves started_ set, so retries stay false.
bool Listener::Start() {
  std::lock_guard<std::mutex> g(mu_);
  if (started_) return windowSocket_ && !stopped_;
  started_ = true;
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  windowSocket_ = BindAbstract(WindowSocketName(static_cast<std::uint32_t>(::getpid())),
                               SOCK_STREAM | SOCK_NONBLOCK);
  if (!wake_ || !windowSocket_) {
    windowSocket_.reset();
    return false;
  }
  // Registered only once the sockets are bound, so a failed start never schedules a Stop at exit.
  static StopAtExit stopAtExit;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Joins outside the lock, because Run takes mu_ every round. The fds are released afterwards, and
// Unpublish waiters are woken.
void Listener::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!thread_.joinable() || stopped_) return;
    stopped_ = true;
  }
  Wake();
  thread_.join();
  std::lock_guard<std::mutex> g(mu_);
  toClose_.clear();
  classes_.clear();
  windowSocket_.reset();
  applied_.notify_all();
}

// Adds 1 to the eventfd counter so poll returns; several wakes collapse into one read in Run.
void Listener::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

// Binds outside the lock and checks stopped_ again afterwards, since Stop may have run in between.
// Wake lets Run poll the new socket.
bool Listener::Publish(const std::string& className, WindowHandle handle) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopped_) return false;
    for (auto& cls : classes_) {
      if (cls.handle == handle && cls.name == className) return true;
    }
  }
  UniqueFd fd = BindAbstract(ClassSocketName(className, handle), SOCK_STREAM | SOCK_NONBLOCK);
  if (!fd) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopped_) return false;
    classes_.push_back({className, handle, std::move(fd)});
  }
  Wake();
  return true;
}

// Moves the fds to toClose_ rather than closing them, since Run may be polling them. It then waits
// for a round that clears toClose_: with requested_ at 4, ticket 5 returns once Run sets
// applied_count_ to 5.
void Listener::Unpublish(WindowHandle handle) {
  std::unique_lock<std::mutex> g(mu_);
  bool any = false;
  for (auto it = classes_.begin(); it != classes_.end();) {
    if (it->handle != handle) {
      ++it;
      continue;
    }
    toClose_.push_back(std::move(it->fd));
    it = classes_.erase(it);
    any = true;
  }
  if (!any) return;
  // No thread polls them, so they can be closed here.
  if (stopped_ || !thread_.joinable()) {
    toClose_.clear();
    return;
  }
  // The name is free only once the polling thread let go of the socket.
  std::uint64_t ticket = ++requested_;
  g.unlock();
  Wake();
  g.lock();
  applied_.wait(g, [&] { return applied_count_ >= ticket || stopped_; });
}

// Runs on the window's thread. It only queues the outcome, because connections belong to Run.
void Listener::Complete(std::uint64_t connectionId, std::intptr_t result, bool ran) {
  {
    std::lock_guard<std::mutex> g(mu_);
    completions_.push_back({connectionId, {result, ran}});
  }
  Wake();
}

void Listener::Reply(Connection* c, bool delivered, std::intptr_t result) {
  FrameReply reply{kFrameMagic, delivered ? 1u : 0u, result};
  // A fresh socket's buffer always takes these few bytes; a peer that left
  // simply misses its answer.
  [[maybe_unused]] ssize_t n = ::send(c->fd.get(), &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Accepts one finder, sends the 8-byte handle and closes the socket as peer leaves scope.
void Listener::AnswerFind(int listening, WindowHandle handle) {
  UniqueFd peer(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!peer || !PeerIsSameUser(peer.get())) return;
  [[maybe_unused]] ssize_t n = ::send(peer.get(), &handle, sizeof handle, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Takes one peer per round. The same-user check runs before the capacity check; either refusal
// closes the socket.
void Listener::Accept(std::vector<std::unique_ptr<Connection>>* connections) {
  UniqueFd peer(::accept4(windowSocket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!peer || !PeerIsSameUser(peer.get())) return;
  if (connections->size() >= kMaxConnections) return;
  auto c = std::make_unique<Connection>();
  c->id = nextConnection_++;
  c->fd = std::move(peer);
  c->deadline = Clock::now() + kRequestTimeout;
  connections->push_back(std::move(c));
}

// Fills the header first, then a payload sized by it. It returns true on EAGAIN to keep polling,
// false on EOF or error, and Dispatch's answer once both parts are complete.
bool Listener::Read(Connection* c) {
  for (;;) {
    char* dst;
    std::size_t want;
    if (c->headerBytes < sizeof c->header) {
      dst = reinterpret_cast<char*>(&c->header) + c->headerBytes;
      want = sizeof c->header - c->headerBytes;
    } else if (c->payloadBytes < c->payload.size()) {
      dst = c->payload.data() + c->payloadBytes;
      want = c->payload.size() - c->payloadBytes;
    } else {
      return Dispatch(c);
    }
    ssize_t n = ::recv(c->fd.get(), dst, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;  // the peer left or failed mid-request
    if (c->headerBytes < sizeof c->header) {
      c->headerBytes += static_cast<std::size_t>(n);
      if (c->headerBytes == sizeof c->header) {
        const FrameHeader& h = c->header;
        bool known = h.kind >= static_cast<std::uint32_t>(FrameKind::kPost) &&
                     h.kind <= static_cast<std::uint32_t>(FrameKind::kProbe);
        // Checked only once the header is whole. Kind must lie in 1..3, and payloadSize is bounded
        // before resize, for every kind, so allocation stays at most kMaxCopyData.
        if (h.magic != kFrameMagic || !known || h.payloadSize > kMaxCopyData) return false;
        c->payload.resize(h.payloadSize);
      }
    } else {
      c->payloadBytes += static_cast<std::size_t>(n);
    }
  }
}

// Post and probe are answered here and end the connection; WM_COPYDATA is never posted and answers
// delivered 0. A send keeps the connection waiting, so copyData and payload stay valid until Run
// replies and erases it.
bool Listener::Dispatch(Connection* c) {
  const FrameHeader& h = c->header;
  auto w = static_cast<std::uintptr_t>(h.wParam);
  auto l = static_cast<std::intptr_t>(h.lParam);
  switch (static_cast<FrameKind>(h.kind)) {
    case FrameKind::kPost:
      Reply(c, h.msg != WM_COPYDATA && PostLocal(h.target, h.msg, w, l), 0);
      return false;
    case FrameKind::kProbe:
      Reply(c, LocalExists(h.target), 0);
      return false;
    case FrameKind::kSend:
      break;
  }
  // dwData comes from lParam, cbData from payloadSize and lpData points into the payload; lParam
  // then carries the address of copyData.
  if (h.msg == WM_COPYDATA) {
    c->copyData = {static_cast<std::uintptr_t>(h.lParam), h.payloadSize,
                   c->payload.empty() ? nullptr : c->payload.data()};
    l = reinterpret_cast<std::intptr_t>(&c->copyData);
  }
  std::uint64_t id = c->id;
  bool queued = SendLocalAsync(h.target, h.msg, w, l, [id](std::intptr_t result, bool ran) {
    Listener::Get().Complete(id, result, ran);
  });
  if (!queued) {
    Reply(c, false, 0);
    return false;
  }
  c->waiting = true;
  return true;
}

// Each round under the lock: stop check, close toClose_, acknowledge tickets, answer completions,
// then build the poll set. Slot 0 is wake, 1 the window socket, then the class sockets, then
// non-waiting connections in order.
void Listener::Run() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> fds;
  std::vector<WindowHandle> classHandles;
  for (;;) {
    fds.clear();
    classHandles.clear();
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stopped_) break;
      toClose_.clear();
      applied_count_ = requested_;
      applied_.notify_all();
      // A completion whose connection is gone or not waiting matches nothing and is discarded.
      for (auto& [id, outcome] : completions_) {
        for (auto it = connections.begin(); it != connections.end(); ++it) {
          if ((*it)->id != id || !(*it)->waiting) continue;
          Reply(it->get(), outcome.second, outcome.first);
          connections.erase(it);
          break;
        }
      }
      completions_.clear();
      fds.push_back({wake_.get(), POLLIN, 0});
      fds.push_back({windowSocket_.get(), POLLIN, 0});
      for (auto& cls : classes_) {
        fds.push_back({cls.fd.get(), POLLIN, 0});
        classHandles.push_back(cls.handle);
      }
    }
    const std::size_t firstConnection = fds.size();
    auto now = Clock::now();
    // With no deadlines, poll wakes within an hour. The +1 keeps truncation from waking just
    // early: 2.4 ms left gives 2+1 = 3 ms.
    auto nextDeadline = now + std::chrono::hours(1);
    for (auto& c : connections) {
      if (c->waiting) continue;
      fds.push_back({c->fd.get(), POLLIN, 0});
      nextDeadline = std::min(nextDeadline, c->deadline);
    }
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(nextDeadline - now).count();
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(waitMs, 0) + 1));
    if (ready < 0 && errno != EINTR) break;

    // Draining the counter lets the next poll block again.
    if (fds[0].revents) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
    }
    for (std::size_t i = 2; i < firstConnection; ++i) {
      if (fds[i].revents & POLLIN) AnswerFind(fds[i].fd, classHandles[i - 2]);
    }
    // Connections polled this round, matched by fd; accepted ones join next round.
    std::vector<std::unique_ptr<Connection>> kept;
    std::size_t polled = firstConnection;
    now = Clock::now();
    for (auto& c : connections) {
      bool keep = true;
      if (!c->waiting) {
        // Connections and their poll slots share one order, and polled advances only for
        // non-waiting ones; the fd check keeps a mismatch from reading stray events.
        short events = polled < fds.size() && fds[polled].fd == c->fd.get() ? fds[polled].revents : 0;
        ++polled;
        if (events) keep = Read(c.get());
        // An incomplete request past its deadline is dropped, closing its socket.
        if (keep && !c->waiting && now >= c->deadline) keep = false;
      }
      if (keep) kept.push_back(std::move(c));
    }
    connections = std::move(kept);
    // Accepted after the sweep, so a new connection is never matched against this round's slots.
    if (fds[1].revents & POLLIN) Accept(&connections);
  }
  // Whatever ended the loop, nobody may keep waiting for it.
  std::lock_guard<std::mutex> g(mu_);
  // Publish then refuses, and Unpublish waiters stop waiting.
  stopped_ = true;
  toClose_.clear();
  applied_.notify_all();
}

// Client side: one request per connection.
bool Exchange(WindowHandle to, FrameKind kind, std::uint32_t msg, std::uintptr_t wParam,
              std::intptr_t lParam, const void* data, std::size_t size, int timeoutMs,
              FrameReply* reply) {
  // Connects to the window socket of the pid inside the target handle. It succeeds only with a
  // valid magic and delivered 1; the reply is filled even when delivered is 0.
  if (size > kMaxCopyData) return false;
  UniqueFd fd = ConnectAbstract(WindowSocketName(PidOf(to)), SOCK_STREAM);
  if (!fd || !PeerIsSameUser(fd.get())) return false;
  SetIoTimeout(fd.get(), timeoutMs);
  FrameHeader h{kFrameMagic, static_cast<std::uint32_t>(kind), to, msg,
                static_cast<std::uint32_t>(size), wParam, static_cast<std::uint64_t>(lParam)};
  if (!WriteAll(fd.get(), &h, sizeof h)) return false;
  if (size > 0 && !WriteAll(fd.get(), data, size)) return false;
  return ReadAll(fd.get(), reply, sizeof *reply) && reply->magic == kFrameMagic &&
         reply->delivered == 1;
}

// "cls/<key>/" + "<pid>.<serial>": room for two 32-bit numbers and the dot.
constexpr std::size_t kWindowSuffix = 1 + 10 + 1 + 10;

// The trailing "/" lets FindClass list a class's sockets by prefix.
std::string ClassSocketPrefix(const std::string& className) {
  return NameScope() + "cls/" + NameKey("cls", className, kWindowSuffix) + "/";
}

}  // namespace

std::string WindowSocketName(std::uint32_t pid) {
  return ScopedSocketName("win", std::to_string(pid));
}

// Pid 4660 with serial 7 gives the prefix followed by "4660.7".
std::string ClassSocketName(const std::string& className, WindowHandle handle) {
  return ClassSocketPrefix(className) + std::to_string(PidOf(handle)) + "." +
         std::to_string(static_cast<std::uint32_t>(handle));
}

// The listener is never destroyed, so this is valid even during static teardown.
bool StartListener() { return Listener::Get().Start(); }

// Starts the listener first, so class finders are answered by Run.
bool PublishClass(const std::string& className, WindowHandle handle) {
  return StartListener() && Listener::Get().Publish(className, handle);
}

void UnpublishWindow(WindowHandle handle) { Listener::Get().Unpublish(handle); }

bool PostRemote(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  FrameReply reply{};
  return Exchange(to, FrameKind::kPost, msg, wParam, lParam, nullptr, 0, kPostReplyTimeoutMs, &reply);
}

std::intptr_t SendRemote(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                         std::intptr_t lParam, const void* data, std::size_t size) {
  FrameReply reply{};
  // Like SendMessage, waits as long as the handler runs; a receiver that dies
  // ends the wait with 0.
  if (!Exchange(to, FrameKind::kSend, msg, wParam, lParam, data, size, 0, &reply)) return 0;
  // Returned only when the receiver ran the handler and delivered 1.
  return static_cast<std::intptr_t>(reply.result);
}

bool ProbeRemote(WindowHandle to) {
  FrameReply reply{};
  return Exchange(to, FrameKind::kProbe, 0, 0, 0, nullptr, 0, kPostReplyTimeoutMs, &reply);
}

// Connects once to each listed name; AnswerFind writes the handle and hangs up. A handle of 0 is
// not counted.
std::vector<WindowHandle> FindClass(const std::string& className) {
  std::vector<WindowHandle> found;
  // A listed name may belong to a window that is going away, or to a
  // stranger squatting in our scope: only a same-user answer counts.
  const std::string prefix = ClassSocketPrefix(className);
  for (const BoundName& bound : ListBoundNames(prefix)) {
    // "<pid>.<serial>" only: "cls/a/b/..." belongs to the class "a/b".
    if (bound.name.find('/', prefix.size()) != std::string::npos) continue;
    UniqueFd fd = ConnectAbstract(bound.name, SOCK_STREAM);
    if (!fd || !PeerIsSameUser(fd.get())) continue;
    SetIoTimeout(fd.get(), kFindTimeoutMs);
    WindowHandle handle = 0;
    if (ReadAll(fd.get(), &handle, sizeof handle) && handle != 0) found.push_back(handle);
  }
  return found;
}

}  // namespace platform::window_link
