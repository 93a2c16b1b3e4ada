// The message queue of the Linux layer: PeekMessageA, WaitMessage,
// TranslateMessage, DispatchMessageA, PostMessageA and PostQuitMessage over
// one queue that merges the program's posted messages with the display's
// events (the back end's On... calls), turned into the messages Windows
// sends (docs/linux-layer.md's table). WaitMessage blocks on the display
// connection: an idle program uses no processor time.
//
// Left out: mouse and paint messages, and characters other than Escape's
// WM_CHAR; no sent-message or hook semantics across threads.
#include <deque>

#include "platform/linux/layer.h"

namespace layer {
namespace {

constexpr WPARAM kSizeRestored = 0;
constexpr WPARAM kSizeMinimised = 1;

auto& queue = state.queue;

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(Ticks());
  return msg;
}

}  // namespace

void OnKey(Window* window, WPARAM virtualKey, unsigned scanCode, bool down, bool repeat, bool alt) {
  if (window == nullptr) window = FindWindow(reinterpret_cast<HWND>(static_cast<LONG_PTR>(ActiveWindowId())));
  if (window == nullptr || virtualKey == 0) return;
  const bool system = alt || virtualKey == 0x12 || virtualKey == 0x79;  // Alt, F10
  UINT message = 0;
  if (down) {
    message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
  } else {
    message = system ? WM_SYSKEYUP : WM_KEYUP;
  }
  // Repeat count 1, scan code, context code (Alt held), previous key state and
  // transition state, as Windows packs them.
  ULONG_PTR bits = 1u | ((static_cast<ULONG_PTR>(scanCode) & 0xFFu) << 16);
  if (alt) bits |= ULONG_PTR{1} << 29;
  if (!down || repeat) bits |= ULONG_PTR{1} << 30;
  if (!down) bits |= ULONG_PTR{1} << 31;
  queue.push_back(MakeMessage(HandleOf(*window), message, virtualKey, static_cast<LPARAM>(bits)));
}

void OnMoved(Window& window, int rootX, int rootY) {
  if (window.minimised) return;
  const LONG width = window.client.right - window.client.left;
  const LONG height = window.client.bottom - window.client.top;
  const POINT corner = PrimaryCorner();
  const LONG x = rootX - corner.x;
  const LONG y = rootY - corner.y;
  window.client = {x, y, x + width, y + height};
}

void OnResized(Window& window, int width, int height, bool settling) {
  window.client.right = window.client.left + width;
  window.client.bottom = window.client.top + height;
  if (!settling) QueueSizeIfChanged(window);
}

void OnMinimised(Window& window, bool settling) {
  window.minimised = true;
  if (!settling) QueueSizeIfChanged(window);
}

void OnRestored(Window& window, bool settling) {
  if (!window.minimised) return;
  window.minimised = false;
  if (!settling) QueueSizeIfChanged(window);
}

void OnFocus(Window& window, bool gained, bool settling) {
  if (settling) {
    window.focusEventSeen = true;
  } else if (gained) {
    QueueActivate(window);
  } else {
    QueueDeactivate(window);
  }
}

void OnClose(Window& window) { queue.push_back(MakeMessage(HandleOf(window), WM_CLOSE, 0, 0)); }

namespace {

bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
  if (window != nullptr && msg.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

}  // namespace

bool ActivationQueued(const Window& window) {
  const HWND handle = HandleOf(window);
  for (const MSG& message : queue) {
    if (message.hwnd == handle && message.message == WM_ACTIVATE && LOWORD(message.wParam) != WA_INACTIVE) return true;
  }
  return false;
}

void PumpEvents(bool settling) {
  if (!state.videoStarted) return;
  if (!settling) PlaceDueFrames();
  CurrentBackend().pumpEvents(settling);
  if (!settling) CheckActivation();
}

void WaitForEvents(int timeoutMs) {
  if (state.videoStarted) CurrentBackend().waitForEvents(timeoutMs);
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  queue.push_back(MakeMessage(window, message, wParam, lParam));
}

LRESULT Send(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  return window.proc(HandleOf(window), message, wParam, lParam);
}

namespace {

// The size message due if the drawing area differs from what the window
// procedure was last told; false if none is due.
bool SizeChange(Window& window, WPARAM& kind, LPARAM& size) {
  const int width = window.minimised ? 0 : static_cast<int>(window.client.right - window.client.left);
  const int height = window.minimised ? 0 : static_cast<int>(window.client.bottom - window.client.top);
  if (width == window.reportedWidth && height == window.reportedHeight) return false;
  window.reportedWidth = width;
  window.reportedHeight = height;
  kind = window.minimised ? kSizeMinimised : kSizeRestored;
  size = static_cast<LPARAM>((static_cast<ULONG_PTR>(height & 0xFFFF) << 16) | static_cast<ULONG_PTR>(width & 0xFFFF));
  return true;
}

}  // namespace

void ReportSize(Window& window) {
  WPARAM kind = 0;
  LPARAM size = 0;
  if (SizeChange(window, kind, size)) Send(window, WM_SIZE, kind, size);
}

void QueueSizeIfChanged(Window& window) {
  WPARAM kind = 0;
  LPARAM size = 0;
  if (SizeChange(window, kind, size)) queue.push_back(MakeMessage(HandleOf(window), WM_SIZE, kind, size));
}

}  // namespace layer

using namespace layer;

extern "C" {

BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (msg == nullptr) return FALSE;
  PumpEvents(false);
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (!Matches(*it, window, filterMin, filterMax)) continue;
    *msg = *it;
    if ((removeMessage & PM_REMOVE) != 0) queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI WaitMessage() {
  if (!state.videoStarted) return FALSE;
  const std::size_t before = queue.size();
  for (;;) {
    PumpEvents(false);
    if (queue.size() > before) return TRUE;
    WaitForEvents(-1);
  }
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (msg == nullptr) return FALSE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam != VK_ESCAPE) return FALSE;
  // The character comes next, ahead of anything queued behind the key.
  queue.push_front(MakeMessage(msg->hwnd, WM_CHAR, 27, msg->lParam));
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  Window* window = FindWindow(msg->hwnd);
  if (window == nullptr) return 0;
  return Send(*window, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != nullptr && FindWindow(window) == nullptr) return FALSE;
  Post(window, message, wParam, lParam);
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
  Post(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<unsigned int>(exitCode)), 0);
}

}  // extern "C"
