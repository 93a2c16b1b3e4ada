// Focus of the Linux layer: the one active window, and WM_ACTIVATE as Windows
// delivers it: sent at once inside the layer's own calls (an activating
// ShowWindow, hiding, minimising), queued in order for the window manager's
// changes, settled by the outcome after a placement, and taken back where
// the window manager kept the keyboard elsewhere (docs/linux-layer.md).
//
// Left out: activation by a click (WA_CLICKACTIVE) and WM_ACTIVATEAPP.
#include "platform/linux/layer.h"

namespace layer {
namespace {

constexpr WPARAM kMinimisedFlag = WPARAM{1} << 16;

int& activeWindowId = state.activeWindowId;

// The activation to check, and when (Ticks): time enough for a window
// manager to hand the focus over (openbox takes a few milliseconds).
constexpr uint64_t kActivationCheckMs = 1000;
int& checkedWindowId = state.checkedWindowId;
uint64_t& checkAt = state.checkAt;

Window* LiveWindow(int id) { return FindWindow(reinterpret_cast<HWND>(static_cast<LONG_PTR>(id))); }

}  // namespace

int ActiveWindowId() { return activeWindowId; }

void SendActivate(Window& window) {
  if (activeWindowId == window.id) return;
  if (Window* previous = LiveWindow(activeWindowId)) {
    activeWindowId = 0;
    Send(*previous, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  activeWindowId = window.id;
  Send(window, WM_ACTIVATE, WA_ACTIVE, 0);
}

void SendDeactivate(Window& window) {
  if (activeWindowId != window.id) return;
  activeWindowId = 0;
  Send(window, WM_ACTIVATE, WA_INACTIVE | (window.minimised ? kMinimisedFlag : 0), 0);
}

void QueueActivate(Window& window) {
  if (activeWindowId == window.id) return;
  if (Window* previous = LiveWindow(activeWindowId)) Post(HandleOf(*previous), WM_ACTIVATE, WA_INACTIVE, 0);
  activeWindowId = window.id;
  // A window that has the keyboard focus is mapped, so not minimised.
  if (window.minimised) {
    window.minimised = false;
    QueueSizeIfChanged(window);
  }
  Post(HandleOf(window), WM_ACTIVATE, WA_ACTIVE, 0);
  CurrentBackend().activated(window);
}

void QueueDeactivate(Window& window) {
  if (activeWindowId != window.id) return;
  activeWindowId = 0;
  Post(HandleOf(window), WM_ACTIVATE, WA_INACTIVE | (window.minimised ? kMinimisedFlag : 0), 0);
}

void ForgetFocus(const Window& window) {
  if (activeWindowId == window.id) activeWindowId = 0;
}

void ReconcileFocus(Window& window) {
  if (!window.focusEventSeen || !window.native) return;
  window.focusEventSeen = false;
  // Only the outcome counts: a loss and regain in passing leaves no message.
  if (CurrentBackend().hasFocus(window)) {
    QueueActivate(window);
  } else {
    QueueDeactivate(window);
  }
}

void CheckActivationLater(Window& window) {
  checkedWindowId = window.id;
  checkAt = Ticks() + kActivationCheckMs;
}

void CheckActivation() {
  if (checkedWindowId == 0 || Ticks() < checkAt) return;
  Window* window = LiveWindow(checkedWindowId);
  checkedWindowId = 0;
  if (window == nullptr || activeWindowId != window->id) return;
  if (!CurrentBackend().hasFocus(*window)) QueueDeactivate(*window);
}

}  // namespace layer
