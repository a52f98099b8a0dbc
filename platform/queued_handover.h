#pragma once
// Qt's queues hand events and calls to the receiving thread under Qt's own
// locks. Qt is not built with ThreadSanitizer, which therefore cannot see that
// hand-over and would take everything the work carries for a race. The
// sending thread marks the receiving object before it queues, the receiving
// thread takes the mark before it reads what came. Nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#define LT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LT_THREAD_SANITIZER 1
#endif
#endif

#ifdef LT_THREAD_SANITIZER
#include <atomic>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform::queued_handover {

inline void MarkQueued([[maybe_unused]] const void* receiver) {
#ifdef LT_THREAD_SANITIZER
  // The compiler may not move the work's writes past the mark.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  __tsan_release(const_cast<void*>(receiver));
#endif
}

inline void TakeQueued([[maybe_unused]] const void* receiver) {
#ifdef LT_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(receiver));
  // Nor its reads ahead of taking it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace platform::queued_handover
