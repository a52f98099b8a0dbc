/*
 * Keeps a singly linked chain of hooks for each window, reached through a registry that maps the
 * window to the chain's head. The window's own procedure is replaced once by
 * HookRegistry::Procedure, which hands each message to the head. Each hook passes it on through
 * next_. Every hook of one window stores the same original procedure in previous_, so whichever
 * hook is last calls it. Only the first hook swaps the procedure in, and only the last one out
 * swaps it back.
 */
#include "update/ui/subclass_wnd.h"

#include <map>
#include <utility>

namespace update {

struct HookRegistry {
  // The first hook of each hooked window. Never destroyed: hooks that live in
  // static storage may unhook after the others are gone at exit.
  static std::map<platform::WindowHandle, CSubclassWnd*>& Chains() {
    static auto* chains = new std::map<platform::WindowHandle, CSubclassWnd*>;
    return *chains;
  }

  // The procedure every hooked window runs instead of its own.
  static std::intptr_t Procedure(platform::WindowHandle window, std::uint32_t msg,
                                 std::uintptr_t wParam, std::intptr_t lParam) {
    auto it = Chains().find(window);
    if (it == Chains().end()) return 0;
    CSubclassWnd* first = it->second;
    CSubclassWnd::Message current{window, msg, wParam, lParam};
    // Saved and restored around the call, so a message sent while another is being handled leaves
    // CurrentMessage pointing at the outer one again afterwards.
    const CSubclassWnd::Message* saved = std::exchange(currentMessage, &current);
    std::intptr_t result;
    if (msg == platform::WM_NCDESTROY) {
      // Taken before unhooking, because Unhook clears previous_. Each Unhook of the head moves the
      // registry entry to the next hook, until the last one erases the entry. Hooks never see
      // WM_NCDESTROY themselves.
      platform::WindowProcedure own = first->previous_;
      while (CSubclassWnd* hook = FirstOf(window)) hook->Unhook();
      result = platform::CallWindowProcedure(own, window, msg, wParam, lParam);
    } else {
      result = first->WindowProc(msg, wParam, lParam);
    }
    currentMessage = saved;
    return result;
  }

  static CSubclassWnd* FirstOf(platform::WindowHandle window) {
    auto it = Chains().find(window);
    return it == Chains().end() ? nullptr : it->second;
  }

  static thread_local const CSubclassWnd::Message* currentMessage;
};

thread_local const CSubclassWnd::Message* HookRegistry::currentMessage = nullptr;

CSubclassWnd::~CSubclassWnd() { Unhook(); }

const CSubclassWnd::Message* CSubclassWnd::CurrentMessage() { return HookRegistry::currentMessage; }

bool CSubclassWnd::HookWindow(platform::WindowHandle window) {
  Unhook();
  if (window == 0) return true;
  auto& chains = HookRegistry::Chains();
  if (CSubclassWnd* first = HookRegistry::FirstOf(window)) {
    // A later hook copies the head's stored original procedure rather than the current one, which
    // would be the registry procedure and would loop back into the chain.
    previous_ = first->previous_;
    next_ = first;
  } else {
    previous_ = platform::SetWindowProcedure(window, &HookRegistry::Procedure);
    // On failure the hook stays unhooked, with window_ still 0.
    if (!previous_) return false;
    next_ = nullptr;
  }
  window_ = window;
  chains[window] = this;
  return true;
}

void CSubclassWnd::Unhook() {
  if (window_ == 0) return;
  auto& chains = HookRegistry::Chains();
  auto it = chains.find(window_);
  if (it != chains.end()) {
    if (it->second == this) {
      if (next_) {
        it->second = next_;
      } else {
        chains.erase(it);
        // A window that is already gone keeps nothing to restore.
        platform::SetWindowProcedure(window_, previous_);
      }
    } else {
      // A hook inside the chain is spliced out by linking its predecessor past it.
      for (CSubclassWnd* hook = it->second; hook; hook = hook->next_) {
        if (hook->next_ != this) continue;
        hook->next_ = next_;
        break;
      }
    }
  }
  window_ = 0;
  previous_ = nullptr;
  next_ = nullptr;
}

std::intptr_t CSubclassWnd::WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  // Forwarding here is what makes overrides that end with this call pass the message down the
  // chain.
  if (next_) return next_->WindowProc(msg, wParam, lParam);
  return platform::CallWindowProcedure(previous_, window_, msg, wParam, lParam);
}

}  // namespace update
