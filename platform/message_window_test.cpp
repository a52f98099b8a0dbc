/*
 * Tests message windows as seen from the test's main thread, which owns most windows and runs
 * their messages through PumpUntil or RunModal. RecordingWindow keeps each message it handles,
 * with the handling thread, in `got`, and may pass it to a handler lambda whose result it answers.
 * Worker threads post, send, set timers and end modal loops to check that work from other threads
 * always lands on the window's thread in order. The test thread must pump while a worker waits on
 * it, or the worker would block for good.
 */
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/testing/eventually.h"
#include "platform/testing/window_test_support.h"

#ifdef _WIN32
#include "platform/message_window_windows.h"
#else
#include <unistd.h>
#endif

namespace platform {
namespace {

using testing::PumpUntil;
using testing::RecordingWindow;
using namespace std::chrono_literals;

constexpr std::uint32_t kMsg = WM_USER + 315;

class MessageWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_F(MessageWindowTest, PostedMessagesArriveInOrderOnTheWindowsThread) {
  RecordingWindow window;
  std::thread worker([&] {
    for (int i = 1; i <= 100; ++i) {
      // Half through the object, half by handle, as workers would.
      bool ok = i % 2 ? window.Post(kMsg, i, -i) : PostMessage(window.handle(), kMsg, i, -i);
      EXPECT_TRUE(ok);
    }
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return window.got.size() >= 100; }));
  // Checked after pumping stops, so a duplicate delivery would show as a count above 100.
  ASSERT_EQ(window.got.size(), 100u);
  for (int i = 1; i <= 100; ++i) {
    const auto& r = window.got[i - 1];
    EXPECT_EQ(r.msg, kMsg);
    EXPECT_EQ(r.wParam, static_cast<std::uintptr_t>(i));
    EXPECT_EQ(r.lParam, -i);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
}

TEST_F(MessageWindowTest, SendFromAnotherThreadWaitsForTheHandlersResult) {
  std::atomic<bool> handled{false};
  RecordingWindow window([&](std::uint32_t, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
    // The sleep makes a send that did not wait return before `handled` is set.
    std::this_thread::sleep_for(30ms);
    handled = true;
    return static_cast<std::intptr_t>(w) * 2 + l;
  });
  std::intptr_t viaObject = 0, viaHandle = 0;
  bool handledBeforeReturn = false;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    viaObject = window.Send(kMsg, 20, 1);
    handledBeforeReturn = handled;
    // The handler answers w*2+l: the object send gives 20*2+1 = 41 and this one 5*2-3 = 7.
    viaHandle = SendMessage(window.handle(), kMsg, 5, -3);
    finished = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(viaObject, 41);
  EXPECT_TRUE(handledBeforeReturn);
  EXPECT_EQ(viaHandle, 7);
  ASSERT_EQ(window.got.size(), 2u);
  EXPECT_EQ(window.got[0].thread, std::this_thread::get_id());

  // On the window's own thread the handler runs at once, without a loop.
  EXPECT_EQ(window.Send(kMsg, 1, 1), 3);
  EXPECT_EQ(window.got.size(), 3u);
}

#ifdef _WIN32
// True once a message waits in this thread's queue: the sender's, which
// waits for it. The sender's thread id is not needed here.
bool SenderIsWaiting(unsigned long) { return HIWORD(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE)) != 0; }
unsigned long ThisThreadId() { return GetCurrentThreadId(); }
#else
// True while the thread sleeps in the kernel (a sender waiting for its answer).
bool SenderIsWaiting(unsigned long tid) {
  // /proc/self/task/<tid>/stat reads like "1234 (name) S ...". The name may itself hold ')', so
  // the last ')' is used; two characters later comes the state, where 'S' means an interruptible
  // sleep.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}
// The kernel's thread id names the /proc/self/task entry; std::thread::id would not.
unsigned long ThisThreadId() { return static_cast<unsigned long>(::gettid()); }
#endif

TEST_F(MessageWindowTest, SenderIsReleasedWhenTheWindowGoesAwayFirst) {
  auto window = std::make_unique<RecordingWindow>();
  WindowHandle handle = window->handle();
  // Starting at -1 makes the expected 0 prove that the send returned its fallback.
  std::intptr_t result = -1;
  std::atomic<unsigned long> sender{0};
  std::thread worker([&] {
    sender = ThisThreadId();
    result = SendMessage(handle, kMsg, 1, 1);
  });
  // The message waits, since nobody pumps, and so does its sender.
  ASSERT_TRUE(testing::Eventually([&] { return sender != 0 && SenderIsWaiting(sender); }));
  // Destroying the window with the send still queued must release the worker with 0, or join would
  // hang.
  window.reset();
  worker.join();
  EXPECT_EQ(result, 0);
}

TEST_F(MessageWindowTest, TimersFireWithTheirIdsUntilKilled) {
  RecordingWindow* self = nullptr;
  int sevens = 0;
  RecordingWindow window([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
    // `self` is set after construction, since the handler cannot name the window before it exists.
    // The third tick of timer 7 kills it from inside its own WM_TIMER.
    if (msg == WM_TIMER && w == 7 && ++sevens == 3) self->KillTimer(7);
    return 0;
  });
  self = &window;
  auto count = [&](std::uintptr_t id) {
    std::size_t n = 0;
    // Each match adds true as 1.
    for (const auto& r : window.got) n += r.msg == WM_TIMER && r.wParam == id;
    return n;
  };
  ASSERT_TRUE(window.SetTimer(7, 15));
  ASSERT_TRUE(window.SetTimer(9, 40));
  // Set from a worker: the timer must still fire on the window's thread.
  std::thread([&] { EXPECT_TRUE(window.SetTimer(11, 20)); }).join();  // from a worker
  // Four ticks of timer 9 take at least 160 ms, long enough for timer 7 at 15 ms to have fired
  // many more than 3 times had it not been killed.
  ASSERT_TRUE(PumpUntil([&] { return count(9) >= 4 && count(11) >= 1; }));
  EXPECT_EQ(count(7), 3u) << "timer 7 fired after KillTimer";
  for (const auto& r : window.got) {
    EXPECT_EQ(r.msg, WM_TIMER);
    EXPECT_TRUE(r.wParam == 7 || r.wParam == 9 || r.wParam == 11) << r.wParam;
  }

  // Setting an id again restarts it with the new period.
  window.KillTimer(11);
  window.got.clear();
  window.SetTimer(9, 5000);
  window.SetTimer(9, 10);
  // Two ticks within 2000 ms are possible only if the 10 ms setting replaced the 5000 ms one.
  ASSERT_TRUE(PumpUntil([&] { return count(9) >= 2; }, 2000));
  // A killed timer stays silent: a slower timer set after it fires first.
  window.KillTimer(9);
  window.got.clear();
  window.SetTimer(12, 50);
  ASSERT_TRUE(PumpUntil([&] { return count(12) >= 1; }));
  // At 10 ms, timer 9 would tick several times before timer 12's first 50 ms tick if it still ran.
  EXPECT_EQ(count(9), 0u);
}

TEST_F(MessageWindowTest, ModalLoopsReturnTheCodeGivenToEndModal) {
  int inner = 0;
  std::atomic<bool> looping{false};
  RecordingWindow* self = nullptr;
  RecordingWindow window([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
    if (msg == kMsg) self->EndModal(static_cast<int>(w));
    if (msg == kMsg + 2) looping = true;
    if (msg == kMsg + 1) {  // a modal loop inside a handler of the outer one
      self->Post(kMsg, 2, 0);
      // The posted kMsg with wParam 2 ends this inner loop with 2. The EndModal(3) after it then
      // ends the outer loop, which is innermost again.
      inner = self->RunModal();
      self->EndModal(3);
    }
    return 0;
  });
  self = &window;

  window.Post(kMsg, 42, 0);
  // The message posted before the loop is handled inside it, and its EndModal(42) ends it.
  EXPECT_EQ(window.RunModal(), 42);

  // With no loop running, the code is kept, and the next RunModal answers it without looping.
  window.EndModal(5);  // before the loop: it returns at once
  EXPECT_EQ(window.RunModal(), 5);

  // From another thread, once the loop runs (its first message is handled).
  std::thread ender([&] {
    // `looping` is set only while the loop handles kMsg+2, so EndModal(7) reaches a running loop
    // rather than a pending end.
    EXPECT_TRUE(testing::Eventually([&] { return looping.load(); }));
    window.EndModal(7);
  });
  window.Post(kMsg + 2, 0, 0);
  EXPECT_EQ(window.RunModal(), 7);
  ender.join();

  window.Post(kMsg + 1, 0, 0);
  EXPECT_EQ(window.RunModal(), 3);
  EXPECT_EQ(inner, 2);
}

TEST_F(MessageWindowTest, QuitFromAnotherThreadEndsTheMainLoopWithItsCode) {
  Application& app = testing::EnsureApplication();
  EXPECT_TRUE(Application::Exists());
  // Quit finishes before Exec starts; the code must still come back from Exec.
  std::thread([] { Application::Quit(7); }).join();
  EXPECT_EQ(app.Exec(), 7);
  // Windows still work after the loop ended.
  RecordingWindow window;
  window.Post(kMsg, 1, 0);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(kMsg) == 1; }));
}

TEST_F(MessageWindowTest, WindowOfAWorkerThreadRunsItsOwnModalLoop) {
  std::thread::id handlerThread;
  int code = 0;
  std::thread worker([&] {
    RecordingWindow* self = nullptr;
    RecordingWindow window([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
      handlerThread = std::this_thread::get_id();
      // Ending on the third tick of timer 2 gives 2+40 = 42.
      if (msg == WM_TIMER && self->Count(WM_TIMER) == 3) self->EndModal(static_cast<int>(w) + 40);
      return 0;
    });
    self = &window;
    bool started = window.SetTimer(2, 10);  // before any loop ran on this thread
    EXPECT_TRUE(started);
    if (started) code = window.RunModal();
  });
  worker.join();
  EXPECT_EQ(code, 42);
  EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST_F(MessageWindowTest, ClosedWindowGetsDestroyOnceAndNoMoreMessages) {
  RecordingWindow window;
  WindowHandle handle = window.handle();
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(IsWindow(handle));

  // Default handling destroys the window during the send, so `got` holds WM_CLOSE, WM_DESTROY and
  // WM_NCDESTROY.
  window.Send(WM_CLOSE, 0, 0);  // the default handling destroys it
  EXPECT_TRUE(window.destroyed());
  ASSERT_EQ(window.got.size(), 3u);
  EXPECT_EQ(window.got[1].msg, WM_DESTROY);
  EXPECT_EQ(window.got[2].msg, WM_NCDESTROY);

  // A second Destroy must add nothing; afterwards every route fails and RunModal answers -1.
  window.Destroy();
  EXPECT_FALSE(window.Post(kMsg, 0, 0));
  EXPECT_FALSE(PostMessage(handle, kMsg, 0, 0));
  EXPECT_EQ(SendMessage(handle, kMsg, 0, 0), 0);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(window.RunModal(), -1);
  EXPECT_EQ(window.got.size(), 3u);
}

TEST_F(MessageWindowTest, CopyDataIsSentNeverPosted) {
  std::string seen;
  std::uintptr_t seenTag = 0;
  RecordingWindow window([&](std::uint32_t msg, std::uintptr_t, std::intptr_t l) -> std::intptr_t {
    if (msg != WM_COPYDATA) return 0;
    const auto* cds = reinterpret_cast<const CopyDataStruct*>(l);
    // The data is copied inside the handler, as it stays valid only during the call.
    seen.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    seenTag = cds->dwData;
    return 9;
  });
  // The embedded NUL checks that all 3 bytes travel, not a C string.
  const char text[] = "a\0b";
  EXPECT_EQ(SendCopyData(window.handle(), 1, 77, text, 3), 9);
  EXPECT_EQ(seen, std::string(text, 3));
  EXPECT_EQ(seenTag, 77u);
  CopyDataStruct cds{1, 3, text};
  EXPECT_FALSE(PostMessage(window.handle(), WM_COPYDATA, 1, reinterpret_cast<std::intptr_t>(&cds)));
  // The refused post adds nothing to the one copy from the send.
  EXPECT_EQ(window.Count(WM_COPYDATA), 1u);
}

}  // namespace
}  // namespace platform
